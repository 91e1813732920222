// Dialog 1000 on the offscreen platform, driven by its control ids.
#include "console/ping_setting_dialog.h"

#include <arpa/inet.h>

#include <QLineEdit>
#include <QPushButton>
#include <ostream>
#include <utility>
#include <vector>

#include "common/address_ranges.h"
#include "console_fixture.h"

namespace nodulex::console {
namespace {

using testing::ConsoleTest;
using testing::Control;

// These tests type address ranges into the rows of the ping dialog and check which of them the
// record holds after Ok. A row is a pair of fields with neighbouring ids, worked out by FromId and
// ToId. The dialog opens with the record's ranges in its first rows; Ok rebuilds the tables from
// the rows that pass the rules, without gaps, and saves the record. TypeAndOk does one such round
// on settings_, so calling it twice also tests reopening.
int FromId(int row) {
    return kPingFirstFieldId + 2 * row;
}
// The two fields of a row follow each other: row 3 uses the first id plus 6 for "From" and plus 7
// for "To".
int ToId(int row) {
    return kPingFirstFieldId + 2 * row + 1;
}

class PingSettingDialogTest : public ConsoleTest {
  protected:
    // Types `rows` (row, from, to) into a dialog opened on `settings_` and presses Ok.
    void TypeAndOk(const std::vector<std::tuple<int, const char*, const char*>>& rows) {
        // A new dialog is built on each call, so rows that are not listed keep the texts they
        // opened with and are taken again on Ok.
        PingSettingDialog dialog(settings_, LocalProfile());
        for (const auto& [row, from, to] : rows) {
            Control<QLineEdit>(&dialog, FromId(row))->setText(QString::fromLatin1(from));
            Control<QLineEdit>(&dialog, ToId(row))->setText(QString::fromLatin1(to));
        }
        Control<QPushButton>(&dialog, kOkButtonId)->click();
        // Ok closes the dialog as accepted even when rows were refused; a refused row gives no
        // error here.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }

    ScanSettings settings_;
};

TEST_F(PingSettingDialogTest, OpensWithTheRangesOfTheRecordInDottedFormAndTheRestEmpty) {
    ASSERT_TRUE(AddPingRange(settings_, "10.0.0.1", "10.0.0.9"));
    ASSERT_TRUE(AddPingRange(settings_, "192.168.7.1", "192.168.7.1"));
    PingSettingDialog dialog(settings_, LocalProfile());
    EXPECT_EQ(dialog.objectName(), "1000");
    EXPECT_EQ(dialog.windowTitle(), "PING setting");
    EXPECT_EQ(Control<QWidget>(&dialog, kPingGroupId)->property("title"), "Set PING range");
    EXPECT_EQ(Control<QWidget>(&dialog, kPingFromHeadingId)->property("text"), "From");
    EXPECT_EQ(Control<QWidget>(&dialog, kPingToHeadingId)->property("text"), "To");
    const std::vector<std::pair<QString, QString>> shown = {{"10.0.0.1", "10.0.0.9"},
                                                            {"192.168.7.1", "192.168.7.1"}};
    for (int row = 0; row < kMaxPingRanges; ++row) {
        auto* from = Control<QLineEdit>(&dialog, FromId(row));
        auto* to = Control<QLineEdit>(&dialog, ToId(row));
        EXPECT_EQ(from->maxLength(), 15);
        EXPECT_EQ(to->maxLength(), 15);
        const auto expected = row < 2 ? shown[row] : std::pair<QString, QString>();
        EXPECT_EQ(from->text(), expected.first) << row;
        EXPECT_EQ(to->text(), expected.second) << row;
    }
    EXPECT_TRUE(Control<QPushButton>(&dialog, kOkButtonId)->isDefault());
    EXPECT_EQ(Control<QPushButton>(&dialog, kOkButtonId)->text(), "&Ok");
    EXPECT_EQ(Control<QPushButton>(&dialog, kCancelButtonId)->text(), "&Cancel");
}

TEST_F(PingSettingDialogTest, CountBeyondTheTablesShowsEightRows) {
    settings_.NumPing = 1000;  // not from the loader, which limits it
    PingSettingDialog dialog(settings_, LocalProfile());
    // The last row counts as used because the count is beyond it, so its zero entry is shown as an
    // address. A loop that followed the count instead of the table size would run past the arrays.
    EXPECT_EQ(Control<QLineEdit>(&dialog, ToId(7))->text(), "0.0.0.0");
}

// One typed row and whether it may enter the record.
struct PingCase {
    const char* name;
    const char* from;
    const char* to;
    bool accepted;
};
void PrintTo(const PingCase& c, std::ostream* os) {
    *os << c.name;
}

class PingRangeRule : public PingSettingDialogTest,
                      public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingRangeRule, DecidesWhetherTheRowIsKept) {
    const PingCase& c = GetParam();
    // The row is typed at index 3 but looked for at index 0 below, so each accepted case also
    // checks the packing.
    TypeAndOk({{3, c.from, c.to}});
    ASSERT_EQ(settings_.NumPing, c.accepted ? 1 : 0);
    if (c.accepted) {
        // The tables hold addresses in network byte order, as inet_addr returns them.
        EXPECT_EQ(settings_.PingStart[0], inet_addr(c.from));
        EXPECT_EQ(settings_.PingStop[0], inet_addr(c.to));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PingRangeRule,
    ::testing::Values(PingCase{"Ascending", "10.0.0.1", "10.0.0.9", true},
                      PingCase{"Descending", "10.0.0.9", "10.0.0.1", false},
                      PingCase{"OneAddress", "10.0.0.1", "10.0.0.1", true},
                      PingCase{"StartZero", "0.0.0.0", "10.0.0.1", false},
                      PingCase{"StartZeroStopZero", "0.0.0.0", "0.0.0.0", false},
                      PingCase{"HostOrderAcrossOctets", "10.0.1.0", "10.0.2.0", true},
                      PingCase{"HostOrderBelow", "10.0.2.0", "10.0.1.255", false},
                      PingCase{"HostNameFrom", "localhost", "10.0.0.1", false},
                      PingCase{"HostNameTo", "10.0.0.1", "localhost", false},
                      PingCase{"AllOnes", "10.0.0.1", "255.255.255.255", false},
                      PingCase{"OnlyFrom", "10.0.0.1", "", false},
                      PingCase{"OnlyTo", "", "10.0.0.1", false}),
    [](const ::testing::TestParamInfo<PingCase>& row) { return row.param.name; });

TEST_F(PingSettingDialogTest, KeptRowsArePackedAndOpenAsTheFirstRowsNextTime) {
    // Typed into row 5 but kept as entry 0, which is why the next dialog shows it in row 0 and
    // leaves row 5 empty.
    TypeAndOk({{5, "10.1.0.1", "10.1.0.5"}});
    ASSERT_EQ(settings_.NumPing, 1);
    PingSettingDialog next(settings_, LocalProfile());
    EXPECT_EQ(Control<QLineEdit>(&next, FromId(0))->text(), "10.1.0.1");
    EXPECT_EQ(Control<QLineEdit>(&next, ToId(0))->text(), "10.1.0.5");
    EXPECT_TRUE(Control<QLineEdit>(&next, FromId(5))->text().isEmpty());

    TypeAndOk({{0, "10.0.0.9", "10.0.0.1"},  // refused: leaves no gap
               {2, "10.2.0.1", "10.2.0.2"},
               {7, "10.7.0.1", "10.7.0.2"}});
    ASSERT_EQ(settings_.NumPing, 2);  // row 0 of the reopened dialog was overwritten
    EXPECT_EQ(settings_.PingStart[0], inet_addr("10.2.0.1"));
    EXPECT_EQ(settings_.PingStart[1], inet_addr("10.7.0.1"));
}

TEST_F(PingSettingDialogTest, OkWithEveryFieldEmptyClearsBothTablesAndWritesTheLocalCopy) {
    for (int i = 0; i < kMaxPingRanges; ++i) {
        // All entries are filled although the count will be 2, so that the check at the end can
        // tell whether Ok clears the whole tables or just the counted part.
        settings_.PingStart[i] = 0x01010101u;  // also entries past the count
        settings_.PingStop[i] = 0x02020202u;
    }
    settings_.NumPing = 2;
    PingSettingDialog dialog(settings_, LocalProfile());
    for (int row = 0; row < kMaxPingRanges; ++row) {
        Control<QLineEdit>(&dialog, FromId(row))->clear();
        Control<QLineEdit>(&dialog, ToId(row))->clear();
    }
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    EXPECT_EQ(settings_.NumPing, 0);
    for (int i = 0; i < kMaxPingRanges; ++i) {
        EXPECT_EQ(settings_.PingStart[i], 0u);
        EXPECT_EQ(settings_.PingStop[i], 0u);
    }
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(LocalProfile()), settings_));
}

TEST_F(PingSettingDialogTest, CancelChangesNeitherTheRecordNorTheLocalCopy) {
    ASSERT_TRUE(AddPingRange(settings_, "10.0.0.1", "10.0.0.9"));
    const ScanSettings before = settings_;
    PingSettingDialog dialog(settings_, LocalProfile());
    Control<QLineEdit>(&dialog, FromId(0))->setText("10.9.9.9");
    // Row 1 gets a valid ascending range that Ok would have kept, so an unchanged record is due to
    // Cancel and not to the rules.
    Control<QLineEdit>(&dialog, FromId(1))->setText("10.9.9.1");
    Control<QLineEdit>(&dialog, ToId(1))->setText("10.9.9.2");
    Control<QPushButton>(&dialog, kCancelButtonId)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(testing::SameRecord(settings_, before));
    EXPECT_FALSE(testing::Exists(LocalProfile()));
}

}  // namespace
}  // namespace nodulex::console
