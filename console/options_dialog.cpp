/*
 * Edits the scalar settings on a private copy, working_, so that Cancel needs no undoing. Check
 * boxes and radio buttons write to the copy as they are clicked, and Browse changes the two file
 * names in it. Ok copies the edited fields to the shared record and saves that to the local
 * profile. Radio buttons carry no table of values: ButtonValue computes the value from the
 * button's id and ButtonFor computes the id from the value, so the two formulas must stay each
 * other's inverse for every value on offer.
 */
#include "console/options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdint>
#include <cstring>

#include "common/ui/find_by_id.h"
#include "common/ui/save_file_prompt.h"
#include "console/console_state.h"
#include "console/dialog_parts.h"

namespace nodulex::console {
namespace {

// Counts characters, while SetPath limits bytes. A stored name has no more characters than bytes,
// so the field never cuts one short.
constexpr int kNameFieldLimit = static_cast<int>(kPathSize);
constexpr int kNameFieldChars = 40;  // visible width of a name field, in characters

// The ids of a group run without gaps from firstId; perRow only sets how the buttons are laid out.
struct RadioGroupInfo {
    int firstId;
    int count;
    int perRow;
};
using Group = OptionsDialog::Group;

// In the order of OptionsDialog::Group.
constexpr RadioGroupInfo kRadioGroups[] = {
    {kFirstArpButtonId, 10, 5},      {kCommonLogButtonId, 2, 1},
    {kFirstTcpBeuiButtonId, 5, 5},   {kFirstPingTimeoutButtonId, 10, 5},
    {kFirstIntervalButtonId, 12, 6},
};

// The ARP steps change after this button, from 3 to 15 ms.
constexpr int kLastShortArpButtonId = kFirstArpButtonId + 4;  // "15"

// The value that a button of a group stands for.
int64_t ButtonValue(Group group, int id) {
    // The numbers subtracted are one below the first id of a row or group, except that the second
    // ARP row starts at two steps: 186 gives 15 x 2 = 30. Likewise 193 gives 10 x 3 = 30 ms and
    // 152 gives 5 x 12 = 60 minutes. Renumbering the buttons means changing these formulas and
    // those in ButtonFor.
    switch (group) {
        case OptionsDialog::kArp:  // 3 x (id - 180) in the first row, 15 x (id - 184) in the second
            return id <= kLastShortArpButtonId ? 3 * (id - 180) : 15 * (id - 184);
        case OptionsDialog::kLog:
            return id == kCommonLogButtonId ? 1 : 0;
        case OptionsDialog::kTcpBeui:
            return 10 * (id - 190);
        case OptionsDialog::kPingTimeout:
            return id - 160;
        default:
            return 5 * (id - 140);
    }
}

// The path fields hold names of at most 259 bytes; a longer one does not fit and is refused.
bool SetPath(char (&path)[kPathSize], const QString& name) {
    const QByteArray bytes = QFile::encodeName(name);
    // One byte is kept for the terminator. A zero byte inside the name is refused because PathText
    // would stop there and show a shorter name.
    if (bytes.size() >= static_cast<qsizetype>(kPathSize) || bytes.contains('\0')) {
        return false;
    }
    // Clears the whole array first, which supplies the terminator and leaves no tail of a longer,
    // earlier name in the record.
    std::memset(path, 0, kPathSize);
    std::memcpy(path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

QString PathText(const char (&path)[kPathSize]) {
    // strnlen stops at the end of the array, so a path without a terminator is not read past its
    // end.
    return QFile::decodeName(QByteArray(path, static_cast<qsizetype>(strnlen(path, kPathSize))));
}

}  // namespace

OptionsDialog::OptionsDialog(ScanSettings& settings, std::string localProfile, QWidget* owner)
    : QDialog(owner),
      settings_(settings),
      localProfile_(std::move(localProfile)),
      working_(settings) {
    // Comes first because the name fields below take their width from the dialog's font.
    SetUpDialogFrame(this, kOptionsDialogId, QStringLiteral("Set options"));
    auto* grid = new QGridLayout(this);

    auto* arp = new QGroupBox(QStringLiteral("Set ARP timeout (msec)"), this);
    SetId(arp, kArpGroupBoxId);
    AddRadioGroup(kArp, arp);
    grid->addWidget(arp, 0, 0);

    auto* log = new QGroupBox(QStringLiteral("Set Log options"), this);
    SetId(log, kLogGroupBoxId);
    // The box needs its layout before AddRadioGroup runs, so that the log buttons are placed under
    // the check box. The AutoRun box below depends on the same order.
    auto* logLayout = new QVBoxLayout(log);
    logLayout->addWidget(AddCheckBox(log, kUseLogBoxId, "Use Log", &ScanSettings::AutoLog));
    AddRadioGroup(kLog, log);
    grid->addWidget(log, 0, 1);

    auto* tcpBeui = new QGroupBox(QStringLiteral("Set TCPBEUI timeout (msec)"), this);
    SetId(tcpBeui, kTcpBeuiGroupBoxId);
    AddRadioGroup(kTcpBeui, tcpBeui);
    grid->addWidget(tcpBeui, 1, 0);

    auto* lookUps = new QVBoxLayout;
    lookUps->addWidget(
        AddCheckBox(this, kUseDnsBoxId, "Discover hostnames", &ScanSettings::useDNS));
    lookUps->addWidget(AddCheckBox(this, kOtherDomainsBoxId,
                                   "Search NetBIOS names from other domains",
                                   &ScanSettings::useOthD));
    grid->addLayout(lookUps, 1, 1);

    auto* ping = new QGroupBox(QStringLiteral("Set PING timeout (sec)"), this);
    SetId(ping, kPingTimeoutGroupBoxId);
    AddRadioGroup(kPingTimeout, ping);
    grid->addWidget(ping, 2, 0);

    auto* autoRun = new QGroupBox(QStringLiteral("Set AutoRun (min)"), this);
    SetId(autoRun, kAutoRunGroupBoxId);
    auto* autoRunLayout = new QVBoxLayout(autoRun);
    autoRunLayout->addWidget(
        AddCheckBox(autoRun, kUseAutoRunBoxId, "Use AutoRun", &ScanSettings::AutoRun));
    AddRadioGroup(kAutoRun, autoRun);
    grid->addWidget(autoRun, 2, 1);

    auto* names = new QGridLayout;
    BuildNameRow(names, 0, kCreateHtmlBoxId, "Create HTML file", &ScanSettings::CreateHTML,
                 kHtmlNameLabelId, "HTML file name", kHtmlNameFieldId, kHtmlBrowseId, true);
    BuildNameRow(names, 1, kAutoSaveBoxId, "AutoWrite to TEXT file", &ScanSettings::AutoSave,
                 kTextNameLabelId, "TEXT file name", kTextNameFieldId, kTextBrowseId, false);
    grid->addLayout(names, 3, 0, 1, 2);

    grid->addLayout(MakeOkCancelRow(this,
                                    [this] {
                                        TakeWorkingCopy();
                                        accept();
                                    }),
                    4, 0, 1, 2);

    // Only now does each entry of groups_ point to a button group, and CheckGroup uses them
    // without a null check.
    for (int group = 0; group < kGroupCount; ++group) {
        CheckGroup(static_cast<Group>(group));
    }
    ShowName(true);
    ShowName(false);
    setFixedSize(sizeHint());
}

QButtonGroup* OptionsDialog::AddRadioGroup(Group group, QWidget* box) {
    const RadioGroupInfo& info = kRadioGroups[group];
    auto* buttons = new QButtonGroup(this);
    auto* rows = new QGridLayout;
    for (int i = 0; i < info.count; ++i) {
        // One id serves as widget id, as button group id and as input to ButtonValue, so a click
        // alone is enough to find the value.
        const int id = info.firstId + i;
        const QString text = group == kLog
                                 ? (id == kCommonLogButtonId ? QStringLiteral("Common Log")
                                                             : QStringLiteral("Separate Logs"))
                                 : QString::number(ButtonValue(group, id));
        auto* button = new QRadioButton(text, box);
        SetId(button, id);
        buttons->addButton(button, id);
        // Fills row by row: the ARP button with i = 7 goes to row 1, column 2, and with id 188
        // shows 60.
        rows->addWidget(button, i / info.perRow, i % info.perRow);
    }
    // A box that already has a box layout gets the buttons below its contents; an empty one takes
    // the grid as its own layout.
    if (auto* layout = qobject_cast<QBoxLayout*>(box->layout())) {
        layout->addLayout(rows);
    } else {
        box->setLayout(rows);
    }
    // idClicked reports clicks, not calls of setChecked, so CheckGroup can set the buttons without
    // coming back here.
    connect(buttons, &QButtonGroup::idClicked, this, [this, group](int id) {
        SetFromButton(group, id);
        CheckGroup(group);
    });
    groups_[group] = buttons;
    return buttons;
}

QCheckBox* OptionsDialog::AddCheckBox(QWidget* parent, int id, const char* text,
                                      uint8_t ScanSettings::*flag) {
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    SetId(box, id);
    // Set before toggled is connected, so that opening the dialog writes nothing: a stored flag of
    // 2 shows as checked and stays 2 until the box is toggled.
    box->setChecked(working_.*flag != 0);
    connect(box, &QCheckBox::toggled, this,
            [this, flag](bool checked) { working_.*flag = checked ? 1 : 0; });
    return box;
}

void OptionsDialog::BuildNameRow(QGridLayout* grid, int row, int boxId, const char* boxText,
                                 uint8_t ScanSettings::*flag, int labelId, const char* labelText,
                                 int fieldId, int browseId, bool html) {
    grid->addWidget(AddCheckBox(this, boxId, boxText, flag), row, 0);
    auto* label = new QLabel(QString::fromLatin1(labelText), this);
    SetId(label, labelId);
    grid->addWidget(label, row, 1);
    // The field only shows the name, which changes through "Browse" alone. It takes no typing,
    // so that no typed name can look accepted and then be lost on Ok.
    auto* field = new QLineEdit(this);
    SetId(field, fieldId);
    field->setMaxLength(kNameFieldLimit);
    field->setReadOnly(true);
    field->setMinimumWidth(QFontMetrics(font()).averageCharWidth() * kNameFieldChars);
    grid->addWidget(field, row, 2);
    auto* browse = new QPushButton(QStringLiteral("Browse"), this);
    SetId(browse, browseId);
    // Keeps Enter on the Ok button even when Browse has the focus.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this, html] { Browse(html); });
    grid->addWidget(browse, row, 3);
    (html ? htmlName_ : textName_) = field;
}

// Changes the working copy only; the casts fit because the values on offer run from 0 to 90.
void OptionsDialog::SetFromButton(Group group, int id) {
    const int64_t value = ButtonValue(group, id);
    switch (group) {
        case kArp:
            working_.ArpTO = static_cast<uint32_t>(value);
            break;
        case kLog:
            working_.CommonLog = static_cast<uint8_t>(value);
            break;
        case kTcpBeui:
            working_.TcpBeuiTO = static_cast<uint32_t>(value);
            break;
        case kPingTimeout:
            working_.PingTO = static_cast<int32_t>(value);
            break;
        default:
            working_.Interval = static_cast<uint32_t>(value);
            break;
    }
}

int OptionsDialog::ButtonFor(Group group) const {
    int64_t id = 0;
    switch (group) {
        case kArp:
            // Division rounds down, so a value between two buttons shows the lower one: 45 gives 3
            // + 184 = 187, and so does 50. The working value itself stays as it is until a button
            // is clicked.
            id = working_.ArpTO <= 15 ? working_.ArpTO / 3 + 180 : working_.ArpTO / 15 + 184;
            break;
        case kLog:
            id = working_.CommonLog != 0 ? kCommonLogButtonId : kSeparateLogsButtonId;
            break;
        case kTcpBeui:
            id = working_.TcpBeuiTO / 10 + 190;
            break;
        case kPingTimeout:
            // Widened before the addition because PingTO is signed and may hold any 32-bit value;
            // the sum cannot overflow in 64 bits.
            id = int64_t{working_.PingTO} + 160;
            break;
        default:
            id = working_.Interval / 5 + 140;
            break;
    }
    // A value outside the group's set (never one the loader leaves) checks no button.
    const RadioGroupInfo& info = kRadioGroups[group];
    // Ids of one group border on those of the next, so the limits matter: an ARP timeout of 105
    // gives 7 + 184 = 191, which is the first TCPBEUI button, and is turned into 0 here. An ARP
    // timeout of 0 gives 180 and also ends as 0.
    return id >= info.firstId && id < info.firstId + info.count ? static_cast<int>(id) : 0;
}

void OptionsDialog::CheckGroup(Group group) {
    QButtonGroup* buttons = groups_[group];
    // 0 is the id of no button, so it clears the whole group.
    const int checked = ButtonFor(group);
    buttons->setExclusive(false);  // so that no button may be left checked
    for (QAbstractButton* button : buttons->buttons()) {
        button->setChecked(buttons->id(button) == checked);
    }
    buttons->setExclusive(true);
}

void OptionsDialog::Browse(bool html) {
    // A reference to the array in the working copy, so that reading and storing the name work on
    // the same field for either file.
    char(&path)[kPathSize] = html ? working_.HTMLpath : working_.TEXTpath;
    QString name = PathText(path);
    if (PromptSaveFileName(QString::fromLatin1(html ? kHtmlPromptTitle : kTextPromptTitle), name)) {
        SetPath(path, name);  // a name too long for the record leaves the old one
    }
    // Shows what the working copy holds, not what was picked, so after a refused name the field
    // still matches what Ok would store.
    ShowName(html);
}

void OptionsDialog::ShowName(bool html) {
    (html ? htmlName_ : textName_)->setText(PathText(html ? working_.HTMLpath : working_.TEXTpath));
}

// Each setting is copied by name, so a control added to this dialog also needs a line here, or its
// value is lost on Ok. Assigning the whole record instead would also overwrite settings that this
// dialog does not show.
void OptionsDialog::TakeWorkingCopy() {
    settings_.AutoRun = working_.AutoRun;
    settings_.AutoLog = working_.AutoLog;
    settings_.CommonLog = working_.CommonLog;
    settings_.Interval = working_.Interval;
    settings_.useDNS = working_.useDNS;
    settings_.useOthD = working_.useOthD;
    settings_.PingTO = working_.PingTO;
    settings_.ArpTO = working_.ArpTO;
    settings_.TcpBeuiTO = working_.TcpBeuiTO;
    settings_.CreateHTML = working_.CreateHTML;
    settings_.AutoSave = working_.AutoSave;
    std::memcpy(settings_.HTMLpath, working_.HTMLpath, kPathSize);
    std::memcpy(settings_.TEXTpath, working_.TEXTpath, kPathSize);
    // Runs last, since it writes the complete shared record and must find the new values in it.
    WriteLocalProfile(localProfile_, settings_);
}

}  // namespace nodulex::console
