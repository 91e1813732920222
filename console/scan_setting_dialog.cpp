/*
 * Lays out a fixed-size form over a settings record owned by the caller and moves values between
 * the two. The constructor builds the widgets, connects the check boxes to working copies held in
 * the dialog, then calls ShowSettings to fill the form. The record stays as it was until Ok runs
 * TakeSettings, so closing the dialog any other way drops the edits. TakeSettings rebuilds the
 * interface list from the rows, copies the NetBIOS choices and writes the result to the local
 * profile.
 */
#include "console/scan_setting_dialog.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "common/address_ranges.h"
#include "common/ui/find_by_id.h"
#include "console/console_state.h"
#include "console/dialog_parts.h"

namespace nodulex::console {
namespace {

constexpr int kInterfacesPerHalf = kMaxInterfaces / 2;  // left half 0..3, right half 4..7
constexpr int kColumnsPerHalf = 3;                      // address, first, last
constexpr int kHalfGap = 16;                            // pixels between the two halves

QLabel* AddLabel(QWidget* parent, int id, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    SetId(label, id);
    return label;
}

}  // namespace

// The record is held by reference and must outlive the dialog; the profile path is the dialog's
// own copy.
ScanSettingDialog::ScanSettingDialog(ScanSettings& settings, std::string localProfile,
                                     QWidget* owner)
    : QDialog(owner), settings_(settings), localProfile_(std::move(localProfile)) {
    SetUpDialogFrame(this, kScanDialogId, QStringLiteral("Scan setting"));

    auto* group = new QGroupBox(QStringLiteral("Set scanning range"), this);
    SetId(group, kScanGroupId);
    // The grid has no parent yet; it gets one when the group's layout takes it in below.
    auto* grid = new QGridLayout;
    BuildInterfaceRows(grid, group);

    // The interface boxes carry no setting: they are shown, never enabled, set or read.
    auto* interfaceRow = new QHBoxLayout;
    interfaceRow->addWidget(AddLabel(group, kScanInterfaceLabelId, "IP interface:"));
    for (int n = 0; n < kMaxInterfaces; ++n) {
        auto* box = new QCheckBox(QStringLiteral("No. %1").arg(n), group);
        SetId(box, kScanInterfaceBoxId + n);
        box->setEnabled(false);
        interfaceRow->addWidget(box);
    }
    interfaceRow->addStretch();

    netbios_ = new QCheckBox(QStringLiteral("Search NetBIOS names"), group);
    SetId(netbios_, kScanNetbiosBoxId);
    // Connected before ShowSettings runs, so the first fill passes through here too. A stored flag
    // above 1 ticks the box, which starts clear, and the toggle turns the working copy into 1.
    connect(netbios_, &QCheckBox::toggled, this,
            [this](bool checked) { workingNBactive_ = checked ? 1 : 0; });
    auto* adapterRow = new QHBoxLayout;
    adapterRow->addWidget(netbios_);
    adapterRow->addSpacing(kHalfGap);
    adapterRow->addWidget(AddLabel(group, kScanAdapterLabelId, "On interfaces:"));
    for (int n = 0; n < kNetbiosAdapters; ++n) {
        adapters_[n] = new QCheckBox(QString::number(n), group);
        SetId(adapters_[n], kScanAdapterBoxId + n);
        connect(adapters_[n], &QCheckBox::toggled, this,
                [this, n](bool checked) { workingNBnumInt_[n] = checked ? 1 : 0; });
        adapterRow->addWidget(adapters_[n]);
    }
    adapterRow->addStretch();

    auto* inside = new QVBoxLayout(group);
    inside->addLayout(grid);
    inside->addLayout(interfaceRow);
    inside->addLayout(adapterRow);
    inside->addLayout(MakeOkCancelRow(this, [this] {
        // The record and the file are brought up to date before accept() closes the dialog, so a
        // caller that sees it accepted can use both.
        TakeSettings();
        accept();
    }));
    auto* whole = new QVBoxLayout(this);
    whole->addWidget(group);

    // ShowSettings writes through the widget pointers, so it has to follow their creation.
    ShowSettings();
    setFixedSize(sizeHint());
}

void ScanSettingDialog::BuildInterfaceRows(QGridLayout* grid, QWidget* group) {
    for (int half = 0; half < 2; ++half) {
        // The left half takes columns 0 to 2, column 3 is the spacer, and the right half starts at
        // 1 * (3 + 1) = 4.
        const int column = half * (kColumnsPerHalf + 1);  // one spacer column between the halves
        grid->addWidget(
            AddLabel(group, half == 0 ? kScanLeftAddressHeadingId : kScanRightAddressHeadingId,
                     "IP address"),
            0, column);
        grid->addWidget(
            AddLabel(group, half == 0 ? kScanLeftRangeHeadingId : kScanRightRangeHeadingId,
                     "Interval"),
            0, column + 1, 1, 2);
    }
    grid->setColumnMinimumWidth(kColumnsPerHalf, kHalfGap);
    for (int k = 0; k < kMaxInterfaces; ++k) {
        const int column = k < kInterfacesPerHalf ? 0 : kColumnsPerHalf + 1;
        // Row 0 holds the headings, and each interface takes as many rows as it can have ranges.
        // Interface 5 is the second of the right half: 1 + (5 % 4) * 3 = row 4.
        const int firstRow = 1 + (k % kInterfacesPerHalf) * kMaxHostRanges;
        address_[k] = AddAddressField(group, kScanAddressFieldId + k);
        grid->addWidget(address_[k], firstRow, column);
        for (int j = 0; j < kMaxHostRanges; ++j) {
            // Ids run on across the interfaces: range 1 of interface 2 is 3010 + 3 * 2 + 1 = 3017
            // here and 3047 for its upper bound. The last lower bound gets 3033, below the 3040
            // where the upper bounds begin.
            from_[k][j] = AddAddressField(group, kScanRangeFromFieldId + kMaxHostRanges * k + j);
            to_[k][j] = AddAddressField(group, kScanRangeToFieldId + kMaxHostRanges * k + j);
            grid->addWidget(from_[k][j], firstRow + j, column + 1);
            grid->addWidget(to_[k][j], firstRow + j, column + 2);
        }
    }
}

void ScanSettingDialog::ShowSettings() {
    workingNBactive_ = settings_.NBactive;
    std::copy(std::begin(settings_.NBnumInt), std::end(settings_.NBnumInt),
              workingNBnumInt_.begin());
    netbios_->setChecked(workingNBactive_ != 0);
    for (int n = 0; n < kNetbiosAdapters; ++n) {
        adapters_[n]->setChecked(workingNBnumInt_[n] != 0);
    }
    // Counts from elsewhere than the loader may be out of range; the tables end where they end.
    const int interfaces = std::clamp(settings_.NumIPaddr, 0, kMaxInterfaces);
    for (int i = 0; i < interfaces; ++i) {
        // The address is already in network byte order and goes to DottedText as it is, while the
        // bounds below need htonl first. A bound that is the host number 10 shows as 0.0.0.10.
        address_[i]->setText(DottedText(settings_.AddrInfoIP[i].address));
        const int ranges = std::clamp(settings_.NumIPinterval[i], 0, kMaxHostRanges);
        for (int j = 0; j < ranges; ++j) {
            // Bounds are kept in host byte order: whole addresses, or host numbers after a Read.
            from_[i][j]->setText(DottedText(htonl(settings_.HostInterval[i].start[j])));
            to_[i][j]->setText(DottedText(htonl(settings_.HostInterval[i].stop[j])));
        }
    }
}

void ScanSettingDialog::TakeSettings() {
    // Both counts go to zero first, so that the rows of the form replace the old list instead of
    // adding to it.
    settings_.NumIPaddr = 0;
    std::fill(std::begin(settings_.NumIPinterval), std::end(settings_.NumIPinterval), 0);
    for (int k = 0; k < kMaxInterfaces; ++k) {
        if (address_[k]->text().isEmpty()) {
            continue;
        }
        const std::optional<uint32_t> address = ParseDottedAddress(FieldText(address_[k]));
        if (!address) {
            continue;  // its ranges go with it
        }
        // Kept rows are packed; the rest of the entry keeps what it held.
        const int n = settings_.NumIPaddr;
        // Rows 0 and 2 filled with row 1 blank become entries 0 and 1, so a reopened form may show
        // an interface in a higher row than it was typed in.
        settings_.AddrInfoIP[n].address = *address;
        settings_.NumIPaddr = n + 1;
        for (int j = 0; j < kMaxHostRanges; ++j) {
            if (!from_[k][j]->text().isEmpty() && !to_[k][j]->text().isEmpty()) {
                // Interfaces are numbered from 1 in this call, hence n + 1 for entry n. A range
                // with either bound blank is left out.
                AddHostRange(settings_, n + 1, FieldText(from_[k][j]), FieldText(to_[k][j]));
            }
        }
    }
    settings_.NBactive = workingNBactive_;
    std::copy(workingNBnumInt_.begin(), workingNBnumInt_.end(), std::begin(settings_.NBnumInt));
    // Derived from the adapter boxes alone: one ticked adapter gives 1 even while the NetBIOS
    // search itself is off.
    settings_.NBinterface =
        std::any_of(workingNBnumInt_.begin(), workingNBnumInt_.end(), [](uint8_t f) { return f; })
            ? 1
            : 0;
    WriteLocalProfile(localProfile_, settings_);
}

}  // namespace nodulex::console
