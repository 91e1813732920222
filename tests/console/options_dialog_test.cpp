// Dialog 2000 on the offscreen platform, driven by its control ids.
#include "console/options_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "console_fixture.h"

namespace nodulex::console {
namespace {

using testing::ConsoleTest;
using testing::Control;

// These tests build the options dialog on a ScanSettings record and a profile path, press its
// controls by id and look at the record and the saved file. The dialog takes its initial state
// from the record when it is constructed, so a test fills settings_ first. Presses stay in the
// widgets until Ok, which writes the dialog's fields to the record and saves the whole record;
// Cancel leaves both alone. Radio groups are described by id ranges, so one helper can check that
// exactly one button is down.
struct RadioGroupIds {
    int first;
    int last;
};
// Both ends are included and the ids between them have no gaps, as CheckedIn looks up a radio
// button for each number in the range. Check box ids such as 139, 140 and 155 therefore lie
// outside the ranges.
const RadioGroupIds kArpIds{181, 190};
const RadioGroupIds kLogIds{137, 138};
const RadioGroupIds kTcpBeuiIds{191, 195};
const RadioGroupIds kPingIds{161, 170};
const RadioGroupIds kIntervalIds{141, 152};

// The one checked button of a group; 0 when none is, -1 when more than one is.
int CheckedIn(const QWidget* dialog, RadioGroupIds group) {
    int checked = 0;
    for (int id = group.first; id <= group.last; ++id) {
        if (Control<QRadioButton>(dialog, id)->isChecked()) {
            // The first checked button stores its id. A second one finds a nonzero value and turns
            // it into -1, which a third leaves as it is: with 181 and 185 checked the result goes
            // 181, then -1.
            checked = checked == 0 ? id : -1;
        }
    }
    return checked;
}

class OptionsDialogTest : public ConsoleTest {
  protected:
    ScanSettings settings_;
};

TEST_F(OptionsDialogTest, DefaultsOpenWithTheirButtonsAndBoxes) {
    // The record is still at its defaults here, so the expected buttons below state the default
    // values: ARP 6, TCPBEUI 10, PING 1 and AutoRun 15.
    OptionsDialog dialog(settings_, LocalProfile());
    EXPECT_EQ(dialog.objectName(), "2000");
    EXPECT_EQ(dialog.windowTitle(), "Set options");
    EXPECT_EQ(CheckedIn(&dialog, kArpIds), 182);       // "6"
    EXPECT_EQ(CheckedIn(&dialog, kTcpBeuiIds), 191);   // "10"
    EXPECT_EQ(CheckedIn(&dialog, kPingIds), 161);      // "1"
    EXPECT_EQ(CheckedIn(&dialog, kIntervalIds), 143);  // "15"
    EXPECT_EQ(CheckedIn(&dialog, kLogIds), 137);       // "Common Log"
    const std::vector<std::pair<int, bool>> boxes = {{155, true},  {136, false}, {156, false},
                                                     {140, false}, {131, false}, {139, false}};
    for (const auto& [id, checked] : boxes) {
        EXPECT_EQ(Control<QCheckBox>(&dialog, id)->isChecked(), checked) << id;
    }
    EXPECT_EQ(Control<QLineEdit>(&dialog, kHtmlNameFieldId)->text(), "Nodulex.htm");
    EXPECT_EQ(Control<QLineEdit>(&dialog, kTextNameFieldId)->text(), "Nodulex.txt");
    // The limit is on characters typed or set in the field.
    EXPECT_EQ(Control<QLineEdit>(&dialog, kHtmlNameFieldId)->maxLength(), 260);
    EXPECT_EQ(Control<QLineEdit>(&dialog, kTextNameFieldId)->maxLength(), 260);

    // The title is read through the property system, so the test does not depend on the widget's
    // class. A widget without that property gives an empty string and fails the comparison.
    const std::vector<std::pair<int, const char*>> texts = {{2001, "Set ARP timeout (msec)"},
                                                            {2002, "Set Log options"},
                                                            {2003, "Set TCPBEUI timeout (msec)"},
                                                            {2004, "Set PING timeout (sec)"},
                                                            {2005, "Set AutoRun (min)"}};
    for (const auto& [id, title] : texts) {
        EXPECT_EQ(Control<QWidget>(&dialog, id)->property("title").toString(), title) << id;
    }
    // Check boxes, radio buttons, labels and push buttons all have a "text" property, so one table
    // serves them all.
    const std::vector<std::pair<int, const char*>> labels = {
        {136, "Use Log"},
        {137, "Common Log"},
        {138, "Separate Logs"},
        {155, "Discover hostnames"},
        {156, "Search NetBIOS names from other domains"},
        {140, "Use AutoRun"},
        {131, "Create HTML file"},
        {139, "AutoWrite to TEXT file"},
        {2006, "HTML file name"},
        {2007, "TEXT file name"},
        {132, "Browse"},
        {133, "Browse"},
        {1, "&Ok"},
        {2, "&Cancel"}};
    for (const auto& [id, text] : labels) {
        EXPECT_EQ(Control<QWidget>(&dialog, id)->property("text").toString(), text) << id;
    }
    EXPECT_TRUE(Control<QPushButton>(&dialog, kOkButtonId)->isDefault());
}

// A value in the record and the id of the single button that has to be checked for it.
struct OpeningCase {
    uint32_t ArpTO;
    int arpButton;
};
void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << "ArpTO " << c.ArpTO;
}

class ArpOpening : public OptionsDialogTest, public ::testing::WithParamInterface<OpeningCase> {};

// CheckedIn returns -1 for two checked buttons, so this also fails when a button in the other row
// is left down.
TEST_P(ArpOpening, ChecksOnlyTheButtonOfTheValue) {
    settings_.ArpTO = GetParam().ArpTO;
    OptionsDialog dialog(settings_, LocalProfile());
    EXPECT_EQ(CheckedIn(&dialog, kArpIds), GetParam().arpButton);
}

// The first five buttons go up in steps of 3, so 12 is the fourth, 184. From 186 on the steps are
// 15, so 30 is 186 and 90 is 190. The pair 15 and 30 covers the change from one step to the other.
INSTANTIATE_TEST_SUITE_P(Values, ArpOpening,
                         ::testing::Values(OpeningCase{3, 181}, OpeningCase{12, 184},
                                           OpeningCase{15, 185}, OpeningCase{30, 186},
                                           OpeningCase{90, 190}));

TEST_F(OptionsDialogTest, OpensTheOtherGroupsOnTheirValues) {
    // PING and AutoRun take their last buttons here: 10 seconds is 160 + 10, and 60 minutes is 140
    // + 60 / 5 = 152.
    settings_.PingTO = 10;
    settings_.Interval = 60;
    settings_.TcpBeuiTO = 50;
    settings_.CommonLog = 0;
    // These switches are off by default and useDNS is on, so with the lines that follow each check
    // box opens opposite to its default state.
    settings_.AutoRun = settings_.AutoLog = settings_.useOthD = settings_.CreateHTML = 1;
    settings_.AutoSave = 1;
    settings_.useDNS = 0;
    OptionsDialog dialog(settings_, LocalProfile());
    EXPECT_EQ(CheckedIn(&dialog, kPingIds), 170);
    EXPECT_EQ(CheckedIn(&dialog, kIntervalIds), 152);
    EXPECT_EQ(CheckedIn(&dialog, kTcpBeuiIds), 195);
    EXPECT_EQ(CheckedIn(&dialog, kLogIds), 138);
    for (const int id : {136, 156, 140, 131, 139}) {
        EXPECT_TRUE(Control<QCheckBox>(&dialog, id)->isChecked()) << id;
    }
    EXPECT_FALSE(Control<QCheckBox>(&dialog, 155)->isChecked());
}

// A button, its label, the field it sets and the value the field must hold after Ok.
struct PressCase {
    int id;
    const char* text;
    int field;  // 0 ArpTO, 1 CommonLog, 2 TcpBeuiTO, 3 PingTO, 4 Interval
    // Wide enough for signed and unsigned 32-bit values alike, so one comparison serves fields of
    // different types.
    int64_t value;
};
void PrintTo(const PressCase& c, std::ostream* os) {
    *os << "button " << c.id;
}

// Maps the field number of a PressCase to the record's member. Number 4 is reached through the
// default branch, as is any number outside the list.
int64_t FieldValue(const ScanSettings& s, int field) {
    switch (field) {
        case 0:
            return s.ArpTO;
        case 1:
            return s.CommonLog;
        case 2:
            return s.TcpBeuiTO;
        case 3:
            return s.PingTO;
        default:
            return s.Interval;
    }
}

class RadioPress : public OptionsDialogTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(RadioPress, SetsTheValueOfTheButtonOnOk) {
    const PressCase& c = GetParam();
    OptionsDialog dialog(settings_, LocalProfile());
    auto* button = Control<QRadioButton>(&dialog, c.id);
    // The label is checked before the press, so a button with the right id but the wrong text is
    // caught too.
    EXPECT_EQ(button->text(), c.text);
    button->click();
    EXPECT_TRUE(button->isChecked());
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    EXPECT_EQ(FieldValue(settings_, c.field), c.value);
    // Read back from the file, which shows that Ok saves the record as well as changing it in
    // memory.
    EXPECT_EQ(FieldValue(testing::Loaded(LocalProfile()), c.field), c.value);
}

// Labels and values agree except for the log pair, where 138 stores 0 and 137 stores 1. Button 137
// is already down by default, so its case shows that pressing a checked button keeps it checked.
INSTANTIATE_TEST_SUITE_P(Buttons, RadioPress,
                         ::testing::Values(PressCase{181, "3", 0, 3}, PressCase{183, "9", 0, 9},
                                           PressCase{185, "15", 0, 15}, PressCase{186, "30", 0, 30},
                                           PressCase{188, "60", 0, 60}, PressCase{190, "90", 0, 90},
                                           PressCase{138, "Separate Logs", 1, 0},
                                           PressCase{137, "Common Log", 1, 1},
                                           PressCase{192, "20", 2, 20}, PressCase{195, "50", 2, 50},
                                           PressCase{162, "2", 3, 2}, PressCase{170, "10", 3, 10},
                                           PressCase{141, "5", 4, 5}, PressCase{146, "30", 4, 30},
                                           PressCase{152, "60", 4, 60}));

// The ten ARP buttons must exclude each other across both rows. The test starts on 185, moves to
// 187 in the second row and back to 182 in the first, and expects a single checked button after
// each move.
TEST_F(OptionsDialogTest, AnArpButtonOfOneRowClearsTheOtherRow) {
    settings_.ArpTO = 15;
    OptionsDialog dialog(settings_, LocalProfile());
    Control<QRadioButton>(&dialog, 187)->click();  // "45"
    EXPECT_EQ(CheckedIn(&dialog, kArpIds), 187);
    Control<QRadioButton>(&dialog, 182)->click();  // "6"
    EXPECT_EQ(CheckedIn(&dialog, kArpIds), 182);
}

TEST_F(OptionsDialogTest, CheckBoxesAreIndependentOfTheirGroupsAndTakenOnOk) {
    OptionsDialog dialog(settings_, LocalProfile());
    // A click toggles, so the result depends on the defaults: 155 starts checked and ends with
    // useDNS 0, the other five start unchecked and end with 1.
    for (const int id : {136, 155, 156, 140, 131, 139}) {
        Control<QCheckBox>(&dialog, id)->click();
    }
    // "Use AutoRun" and "Use Log" do not disable their buttons.
    for (const int id : {137, 138, 141, 152}) {
        EXPECT_TRUE(Control<QRadioButton>(&dialog, id)->isEnabled()) << id;
    }
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    EXPECT_EQ(settings_.AutoLog, 1);
    EXPECT_EQ(settings_.useDNS, 0);
    EXPECT_EQ(settings_.useOthD, 1);
    EXPECT_EQ(settings_.AutoRun, 1);
    EXPECT_EQ(settings_.CreateHTML, 1);
    EXPECT_EQ(settings_.AutoSave, 1);
    // The whole record is compared, so a field that was changed in memory but not saved would show
    // up.
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(LocalProfile()), settings_));
}

TEST_F(OptionsDialogTest, OkTouchesOnlyTheSettingsOfTheDialog) {
    settings_.NumPing = 1;
    settings_.PingStart[0] = 0x0100000au;
    settings_.NumIPaddr = 1;
    settings_.NBactive = 1;
    // Copied after the unrelated fields are set and before the dialog exists. Only ArpTO is then
    // adjusted, from 6 to 30, so a change to any other field breaks the comparison.
    ScanSettings expected = settings_;
    OptionsDialog dialog(settings_, LocalProfile());
    Control<QRadioButton>(&dialog, 186)->click();
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    expected.ArpTO = 30;
    EXPECT_TRUE(testing::SameRecord(settings_, expected));
}

TEST_F(OptionsDialogTest, ANameInItsFieldIsNeverRead) {
    OptionsDialog dialog(settings_, LocalProfile());
    auto* html = Control<QLineEdit>(&dialog, kHtmlNameFieldId);
    EXPECT_TRUE(html->isReadOnly());
    // Typing is refused by the read-only field. setText below is not stopped by that, and so puts
    // a name into the field without going through the prompt.
    QTest::keyClicks(html, "x");
    EXPECT_EQ(html->text(), "Nodulex.htm");
    html->setText("/tmp/typed.htm");
    Control<QLineEdit>(&dialog, kTextNameFieldId)->setText("/tmp/typed.txt");
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    // Ok keeps the names the record had, so the dialog does not take them from the text of the
    // fields.
    EXPECT_STREQ(settings_.HTMLpath, "Nodulex.htm");
    EXPECT_STREQ(settings_.TEXTpath, "Nodulex.txt");
}

// One pass through a Browse button. The expected text in the field and the expected name in the
// record are separate, as they differ when the dialog is cancelled after a name was chosen.
struct BrowseCase {
    const char* name;
    int browseId;
    int fieldId;
    const char* title;
    std::optional<QString> answer;  // the prompt's answer; nullopt for Cancel
    bool okInDialog;
    const char* shown;  // in the name field after the prompt
    const char* kept;   // in the record afterwards
};
void PrintTo(const BrowseCase& c, std::ostream* os) {
    *os << c.name;
}

class Browse : public OptionsDialogTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(Browse, ChangesTheNameOnlyThroughThePromptAndOk) {
    const BrowseCase& c = GetParam();
    std::vector<std::pair<QString, QString>> asked;
    // The hook answers in place of a real file prompt, which would wait for a user. It refers to
    // asked and c, which both live until the end of the test body.
    SetSaveFileNameHook([&](const QString& title, const QString& name) {
        asked.emplace_back(title, name);
        return c.answer;
    });
    OptionsDialog dialog(settings_, LocalProfile());
    // Shown so that the later visibility check can tell whether the prompt closed the dialog.
    dialog.show();
    Control<QPushButton>(&dialog, c.browseId)->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, c.title);
    // The prompt is offered the current name as its starting point.
    EXPECT_EQ(asked[0].second, c.browseId == kHtmlBrowseId ? "Nodulex.htm" : "Nodulex.txt");
    EXPECT_TRUE(dialog.isVisible());  // the dialog stays open
    EXPECT_EQ(Control<QLineEdit>(&dialog, c.fieldId)->text(), c.shown);
    Control<QPushButton>(&dialog, c.okInDialog ? kOkButtonId : kCancelButtonId)->click();
    // When a chosen name is followed by Cancel, the field reads "/srv/scan.txt" while the record
    // still holds "Nodulex.txt".
    EXPECT_STREQ(c.browseId == kHtmlBrowseId ? settings_.HTMLpath : settings_.TEXTpath, c.kept);
}

// 5 + 300 + 4 = 309 characters, more than the 260 the name field admits. The old name must stay as
// a whole; a shortened one would be wrong.
const QString kLongName = "/tmp/" + QString(300, 'n') + ".htm";

// The name of a case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Browse,
    ::testing::Values(
        BrowseCase{"HtmlChosenAndOk", kHtmlBrowseId, kHtmlNameFieldId, kHtmlPromptTitle,
                   QString("/var/www/scan.htm"), true, "/var/www/scan.htm", "/var/www/scan.htm"},
        BrowseCase{"TextChosenAndOk", kTextBrowseId, kTextNameFieldId, kTextPromptTitle,
                   QString("/srv/scan.txt"), true, "/srv/scan.txt", "/srv/scan.txt"},
        BrowseCase{"PromptCancelled", kHtmlBrowseId, kHtmlNameFieldId, kHtmlPromptTitle,
                   std::nullopt, true, "Nodulex.htm", "Nodulex.htm"},
        BrowseCase{"ChosenThenDialogCancelled", kTextBrowseId, kTextNameFieldId, kTextPromptTitle,
                   QString("/srv/scan.txt"), false, "/srv/scan.txt", "Nodulex.txt"},
        BrowseCase{"NameTooLongForTheRecordKeepsTheOld", kHtmlBrowseId, kHtmlNameFieldId,
                   kHtmlPromptTitle, kLongName, true, "Nodulex.htm", "Nodulex.htm"}),
    [](const ::testing::TestParamInfo<BrowseCase>& row) { return row.param.name; });

TEST_F(OptionsDialogTest, CancelChangesNeitherTheRecordNorTheLocalCopy) {
    const ScanSettings before = settings_;
    OptionsDialog dialog(settings_, LocalProfile());
    Control<QRadioButton>(&dialog, 190)->click();
    Control<QCheckBox>(&dialog, 140)->click();
    Control<QPushButton>(&dialog, kCancelButtonId)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(testing::SameRecord(settings_, before));
    // No file existed before, so its absence shows that Cancel did not save at all, not even
    // unchanged values.
    EXPECT_FALSE(testing::Exists(LocalProfile()));
}

}  // namespace
}  // namespace nodulex::console
