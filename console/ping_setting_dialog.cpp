/*
 * Shows the record's PING ranges as rows of two address fields and rebuilds the ranges from those
 * fields on Ok. The fields themselves are the working copy: the record is not touched before Ok,
 * so Cancel leaves it as it was. Ok stores the ranges, writes the record to the local profile and
 * closes the dialog.
 */
#include "console/ping_setting_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "common/address_ranges.h"
#include "common/ui/find_by_id.h"
#include "console/console_state.h"
#include "console/dialog_parts.h"

namespace nodulex::console {

PingSettingDialog::PingSettingDialog(ScanSettings& settings, std::string localProfile,
                                     QWidget* owner)
    : QDialog(owner), settings_(settings), localProfile_(std::move(localProfile)) {
    SetUpDialogFrame(this, kPingDialogId, QStringLiteral("PING setting"));

    auto* group = new QGroupBox(QStringLiteral("Set PING range"), this);
    SetId(group, kPingGroupId);
    auto* grid = new QGridLayout;
    auto* from = new QLabel(QStringLiteral("From"), group);
    SetId(from, kPingFromHeadingId);
    auto* to = new QLabel(QStringLiteral("To"), group);
    SetId(to, kPingToHeadingId);
    grid->addWidget(from, 0, 0);
    grid->addWidget(to, 0, 1);
    for (int k = 0; k < kMaxPingRanges; ++k) {
        // Ids alternate between the two columns: row k = 3 has offsets 6 and 7 from the first id.
        // It sits in grid row 4, as row 0 holds the headings.
        from_[k] = AddAddressField(group, kPingFirstFieldId + 2 * k);
        to_[k] = AddAddressField(group, kPingFirstFieldId + 2 * k + 1);
        grid->addWidget(from_[k], k + 1, 0);
        grid->addWidget(to_[k], k + 1, 1);
    }
    auto* inside = new QVBoxLayout(group);
    inside->addLayout(grid);
    inside->addLayout(MakeOkCancelRow(this, [this] {
        TakeRanges();
        accept();
    }));
    auto* whole = new QVBoxLayout(this);
    whole->addWidget(group);
    setFixedSize(sizeHint());

    ShowRanges();
}

void PingSettingDialog::ShowRanges() {
    // A count from elsewhere than the loader may be out of range; the tables end at eight.
    const int count = std::clamp(settings_.NumPing, 0, kMaxPingRanges);
    for (int i = 0; i < count; ++i) {
        // Rows from count onwards keep their empty fields, which TakeRanges skips.
        from_[i]->setText(DottedText(settings_.PingStart[i]));
        to_[i]->setText(DottedText(settings_.PingStop[i]));
    }
}

void PingSettingDialog::TakeRanges() {
    // Count and tables are emptied first, so that a range whose row was cleared in the dialog does
    // not survive in the record.
    settings_.NumPing = 0;
    std::fill(std::begin(settings_.PingStart), std::end(settings_.PingStart), 0u);
    std::fill(std::begin(settings_.PingStop), std::end(settings_.PingStop), 0u);
    for (int k = 0; k < kMaxPingRanges; ++k) {
        // A row with one side empty is left out; a refused one is simply dropped.
        if (!from_[k]->text().isEmpty() && !to_[k]->text().isEmpty()) {
            AddPingRange(settings_, FieldText(from_[k]), FieldText(to_[k]));
        }
    }
    // Must follow the loop, so that the file gets the new ranges.
    WriteLocalProfile(localProfile_, settings_);
}

}  // namespace nodulex::console
