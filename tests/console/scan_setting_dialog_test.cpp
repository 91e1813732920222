// Dialog 3000 on the offscreen platform, driven by its control ids.
#include "console/scan_setting_dialog.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console_fixture.h"

namespace nodulex::console {
namespace {

using testing::ConsoleTest;
using testing::Control;
using testing::Unpacked;

// These tests fill the scan dialog's interface rows, each with an address and three ranges, and
// its NetBIOS boxes, then compare the record after Ok or Cancel. Field ids are computed from a row
// k and a range j. TypeAndOk types into a dialog opened on settings_ and accepts it; ExpectKept
// then compares the record with the rows that should remain, moved up without gaps. Interface
// addresses are held in network byte order but range ends in host byte order, so the expected
// values are converted differently.
int AddressId(int k) {
    return kScanAddressFieldId + k;
}
// Three ranges per row: row 1, range 2 is the first id plus 5, and the last field, row 7 and range
// 2, is plus 23.
int FromId(int k, int j) {
    return kScanRangeFromFieldId + 3 * k + j;
}
int ToId(int k, int j) {
    return kScanRangeToFieldId + 3 * k + j;
}

// One typed range: row k, range j, first and last text.
struct Typed {
    int k;
    int j;
    const char* from;
    const char* to;
};

// An interface as the record should hold it after Ok: dotted address, and its ranges as dotted
// whole addresses (host byte order in the record).
struct Kept {
    std::string address;
    std::vector<std::pair<std::string, std::string>> ranges;
};

uint32_t HostOrder(const std::string& dotted) {
    return ntohl(inet_addr(dotted.c_str()));
}

class ScanSettingDialogTest : public ConsoleTest {
  protected:
    void TypeAndOk(const std::vector<std::pair<int, const char*>>& addresses,
                   const std::vector<Typed>& ranges) {
        // Fields that are not listed keep what they opened with, so on a record that already has
        // interfaces the old rows take part in Ok as well.
        ScanSettingDialog dialog(settings_, LocalProfile());
        for (const auto& [k, text] : addresses) {
            Control<QLineEdit>(&dialog, AddressId(k))->setText(QString::fromLatin1(text));
        }
        for (const Typed& t : ranges) {
            Control<QLineEdit>(&dialog, FromId(t.k, t.j))->setText(QString::fromLatin1(t.from));
            Control<QLineEdit>(&dialog, ToId(t.k, t.j))->setText(QString::fromLatin1(t.to));
        }
        Control<QPushButton>(&dialog, kOkButtonId)->click();
        // Rows that were dropped do not keep the dialog open.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    void ExpectKept(const std::vector<Kept>& kept) {
        // The count is asserted first, as the loops below index the tables by the expected sizes.
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_EQ(settings_.NumIPaddr, static_cast<int>(kept.size()));
        for (std::size_t n = 0; n < kept.size(); ++n) {
            EXPECT_EQ(Unpacked(settings_.AddrInfoIP[n].address), inet_addr(kept[n].address.c_str()))
                << n;
            ASSERT_EQ(settings_.NumIPinterval[n], static_cast<int>(kept[n].ranges.size())) << n;
            for (std::size_t j = 0; j < kept[n].ranges.size(); ++j) {
                EXPECT_EQ(settings_.HostInterval[n].start[j], HostOrder(kept[n].ranges[j].first));
                EXPECT_EQ(settings_.HostInterval[n].stop[j], HostOrder(kept[n].ranges[j].second));
            }
        }
        // Entries past the last interface must have no ranges, so that counts from an earlier,
        // longer list do not stay behind.
        for (int n = static_cast<int>(kept.size()); n < kMaxInterfaces; ++n) {
            EXPECT_EQ(settings_.NumIPinterval[n], 0) << n;
        }
    }

    ScanSettings settings_;
};

TEST_F(ScanSettingDialogTest, OpensWithTheInterfacePartAndTheNetbiosSwitchesOfTheRecord) {
    // As after a "Read": the live part holds host numbers, and whole entries.
    settings_.NumIPaddr = 2;
    // The third value is the netmask and the second the interface number; the dialog shows neither
    // in a text field.
    settings_.AddrInfoIP[0] = {inet_addr("10.77.0.2"), 0, 0xffffff00u, 0};
    settings_.NumIPinterval[0] = 2;
    // The first list holds the starts and the second the stops, so the ranges are 10 to 20 and 30
    // to 40. The third slot is unused, as the count is 2.
    settings_.HostInterval[0] = {{10, 30, 0}, {20, 40, 0}};
    settings_.AddrInfoIP[1].address = inet_addr("192.168.1.5");
    settings_.NumIPinterval[1] = 1;
    settings_.HostInterval[1].start[0] = HostOrder("192.168.1.10");
    settings_.HostInterval[1].stop[0] = HostOrder("192.168.1.20");
    settings_.NBactive = 1;
    settings_.NBnumInt[2] = 1;

    ScanSettingDialog dialog(settings_, LocalProfile());
    EXPECT_EQ(dialog.objectName(), "3000");
    EXPECT_EQ(dialog.windowTitle(), "Scan setting");
    const std::vector<std::pair<int, const char*>> texts = {
        {kScanLeftAddressHeadingId, "IP address"},
        {kScanRightAddressHeadingId, "IP address"},
        {kScanLeftRangeHeadingId, "Interval"},
        {kScanRightRangeHeadingId, "Interval"},
        {kScanInterfaceLabelId, "IP interface:"},
        {kScanAdapterLabelId, "On interfaces:"},
        {kScanNetbiosBoxId, "Search NetBIOS names"},
        {kScanInterfaceBoxId, "No. 0"},
        {kScanInterfaceBoxId + 7, "No. 7"},
        {kScanAdapterBoxId, "0"},
        {kScanAdapterBoxId + 7, "7"},
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(Control<QWidget>(&dialog, id)->property("text").toString(), text) << id;
    }
    EXPECT_EQ(Control<QWidget>(&dialog, kScanGroupId)->property("title"), "Set scanning range");

    const std::vector<std::pair<int, const char*>> shown = {
        {AddressId(0), "10.77.0.2"},    {FromId(0, 0), "0.0.0.10"},   {ToId(0, 0), "0.0.0.20"},
        {FromId(0, 1), "0.0.0.30"},     {ToId(0, 1), "0.0.0.40"},     {AddressId(1), "192.168.1.5"},
        {FromId(1, 0), "192.168.1.10"}, {ToId(1, 0), "192.168.1.20"},
    };
    // Counting the filled fields shows that nothing else is filled: two addresses plus three
    // ranges of two ends make 8, the size of the table above. Checking the listed ids alone would
    // miss a stray text.
    int nonEmpty = 0;
    for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
        EXPECT_EQ(field->maxLength(), 15) << field->objectName().toStdString();
        nonEmpty += field->text().isEmpty() ? 0 : 1;
    }
    // Eight address fields, and 8 x 3 fields for each end of the ranges, 56 in all.
    EXPECT_EQ(dialog.findChildren<QLineEdit*>().size(), 8 + 24 + 24);
    EXPECT_EQ(nonEmpty, static_cast<int>(shown.size()));
    for (const auto& [id, text] : shown) {
        EXPECT_EQ(Control<QLineEdit>(&dialog, id)->text(), text) << id;
    }

    for (int n = 0; n < 8; ++n) {
        auto* box = Control<QCheckBox>(&dialog, kScanInterfaceBoxId + n);
        // The "No." boxes can be neither used nor seen checked, even for the two rows that hold an
        // interface. The adapter boxes follow NBnumInt, where only entry 2 is set.
        EXPECT_FALSE(box->isEnabled()) << n;
        EXPECT_FALSE(box->isChecked()) << n;
        EXPECT_EQ(Control<QCheckBox>(&dialog, kScanAdapterBoxId + n)->isChecked(), n == 2) << n;
    }
    EXPECT_TRUE(Control<QCheckBox>(&dialog, kScanNetbiosBoxId)->isChecked());
}

TEST_F(ScanSettingDialogTest, CountsBeyondTheTablesShowOnlyWhatTheTablesHold) {
    settings_.NumIPaddr = 100;  // not from the loader, which limits them
    // Taken by reference, so the loop changes the record's counts themselves.
    for (int32_t& ranges : settings_.NumIPinterval) {
        ranges = 50;
    }
    ScanSettingDialog dialog(settings_, LocalProfile());
    // The last row and its last range exist and show their zero entries; higher counts must not
    // lead the dialog past the tables.
    EXPECT_EQ(Control<QLineEdit>(&dialog, AddressId(7))->text(), "0.0.0.0");
    EXPECT_EQ(Control<QLineEdit>(&dialog, ToId(7, 2))->text(), "0.0.0.0");
}

// The texts typed into an empty dialog and the interfaces expected in the record afterwards.
struct OkCase {
    const char* name;
    std::vector<std::pair<int, const char*>> addresses;
    std::vector<Typed> ranges;
    std::vector<Kept> kept;
};
void PrintTo(const OkCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanOkRule : public ScanSettingDialogTest, public ::testing::WithParamInterface<OkCase> {};

// The record starts without interfaces in each case, so what ExpectKept finds comes from the typed
// rows alone.
TEST_P(ScanOkRule, KeepsTheValidRowsPacked) {
    TypeAndOk(GetParam().addresses, GetParam().ranges);
    ExpectKept(GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanOkRule,
    ::testing::Values(
        OkCase{"RowsOneFourSevenBecomeZeroOneTwo",
               {{1, "10.0.1.1"}, {4, "10.0.4.1"}, {7, "10.0.7.1"}},
               {{1, 0, "10.0.1.10", "10.0.1.20"},
                {4, 2, "10.0.4.5", "10.0.4.6"},
                {7, 0, "10.0.7.1", "10.0.7.2"},
                {7, 1, "10.0.7.3", "10.0.7.4"}},
               {{"10.0.1.1", {{"10.0.1.10", "10.0.1.20"}}},
                {"10.0.4.1", {{"10.0.4.5", "10.0.4.6"}}},
                {"10.0.7.1", {{"10.0.7.1", "10.0.7.2"}, {"10.0.7.3", "10.0.7.4"}}}}},
        OkCase{"RefusedRangesAreDroppedAndTheRestPacked",
               {{0, "192.168.1.5"}},
               {{0, 0, "192.168.1.20", "192.168.1.10"},
                {0, 1, "0.0.0.0", "192.168.1.10"},
                {0, 2, "192.168.1.7", "192.168.1.7"}},
               {{"192.168.1.5", {{"192.168.1.7", "192.168.1.7"}}}}},
        OkCase{"UnparsableAddressDropsItsValidRanges",
               {{0, "10.0.0.300"}, {1, "10.0.1.1"}},
               {{0, 0, "10.0.0.10", "10.0.0.20"}, {1, 0, "10.0.1.10", "10.0.1.20"}},
               {{"10.0.1.1", {{"10.0.1.10", "10.0.1.20"}}}}},
        OkCase{"HostNameAndAllOnesAreNoAddresses",
               {{0, "localhost"}, {1, "255.255.255.255"}, {2, "10.0.2.1"}},
               {{2, 0, "localhost", "10.0.2.9"}, {2, 1, "10.0.2.1", "255.255.255.255"}},
               {{"10.0.2.1", {}}}},
        OkCase{"AddressWithoutValidRangeStaysWithNone",
               {{0, "10.0.0.1"}},
               {{0, 0, "10.0.0.20", "10.0.0.10"}},
               {{"10.0.0.1", {}}}},
        OkCase{"RangeWithOneSideIsIgnored",
               {{0, "10.0.0.1"}},
               {{0, 0, "10.0.0.10", ""}, {0, 1, "", "10.0.0.20"}, {0, 2, "10.0.0.3", "10.0.0.4"}},
               {{"10.0.0.1", {{"10.0.0.3", "10.0.0.4"}}}}},
        OkCase{"StartOnTheSubnetsOwnAddressPasses",
               {{0, "192.168.1.5"}},
               {{0, 0, "192.168.1.0", "192.168.1.9"}},
               {{"192.168.1.5", {{"192.168.1.0", "192.168.1.9"}}}}},
        OkCase{"HostNumbersAsAfterAReadAreAccepted",
               {{0, "10.77.0.2"}},
               {{0, 0, "0.0.0.10", "0.0.0.20"}},
               {{"10.77.0.2", {{"0.0.0.10", "0.0.0.20"}}}}},
        OkCase{"RangesOfAnEmptyRowAreIgnored", {}, {{3, 0, "10.0.3.1", "10.0.3.2"}}, {}}),
    [](const ::testing::TestParamInfo<OkCase>& row) { return row.param.name; });

TEST_F(ScanSettingDialogTest, PackedRowsOpenAsTheFirstRowsWithTheirRanges) {
    // Row 4 has only its third range filled and row 7 only its second, so after packing both open
    // with the range in the first place of rows 1 and 2.
    TypeAndOk({{1, "10.0.1.1"}, {4, "10.0.4.1"}, {7, "10.0.7.1"}},
              {{4, 2, "10.0.4.5", "10.0.4.6"}, {7, 1, "10.0.7.3", "10.0.7.4"}});
    ScanSettingDialog next(settings_, LocalProfile());
    // The empty texts matter as much as the others: rows 3 and 7 and the second range of row 2
    // must not show the old positions again.
    const std::vector<std::pair<int, const char*>> shown = {
        {AddressId(0), "10.0.1.1"}, {AddressId(1), "10.0.4.1"}, {FromId(1, 0), "10.0.4.5"},
        {ToId(1, 0), "10.0.4.6"},   {AddressId(2), "10.0.7.1"}, {FromId(2, 0), "10.0.7.3"},
        {AddressId(3), ""},         {AddressId(7), ""},         {FromId(2, 1), ""},
    };
    for (const auto& [id, text] : shown) {
        EXPECT_EQ(Control<QLineEdit>(&next, id)->text(), text) << id;
    }
}

TEST_F(ScanSettingDialogTest, OkKeepsTheOtherFieldsOfAReusedEntryAndWritesTheLocalCopy) {
    settings_.NumIPaddr = 1;
    // Entry 0 gets an interface number and a netmask that no text field carries, so they can
    // survive Ok only if the dialog leaves them in the entry.
    settings_.AddrInfoIP[0] = {inet_addr("10.77.0.2"), 3, 0xffffff00u, 0x0a4d00ffu};
    ScanSettingDialog dialog(settings_, LocalProfile());
    // Only the address text changes. It stays in row 0, so the result goes back into the same
    // entry.
    Control<QLineEdit>(&dialog, AddressId(0))->setText("10.77.0.9");
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    EXPECT_EQ(Unpacked(settings_.AddrInfoIP[0].address), inet_addr("10.77.0.9"));
    EXPECT_EQ(Unpacked(settings_.AddrInfoIP[0].ifNumber), 3);
    EXPECT_EQ(Unpacked(settings_.AddrInfoIP[0].netmask), 0xffffff00u);
    // The file is compared with the full record, which includes the interface number and netmask
    // that the dialog did not show.
    EXPECT_TRUE(testing::SameRecord(testing::Loaded(LocalProfile()), settings_));
}

// A choice of boxes and the resulting NBinterface, which is 1 when at least one adapter is checked
// and 0 otherwise. It is neither a count nor an index: adapters 0 and 5 give 1, and so does
// adapter 7 alone.
struct NetbiosCase {
    const char* name;
    bool search;
    std::vector<int> adapters;  // checked adapter boxes
    uint8_t NBinterface;
};
void PrintTo(const NetbiosCase& c, std::ostream* os) {
    *os << c.name;
}

class NetbiosChoice : public ScanSettingDialogTest,
                      public ::testing::WithParamInterface<NetbiosCase> {};

TEST_P(NetbiosChoice, TakesTheBoxesOnOk) {
    const NetbiosCase& c = GetParam();
    // Starting with everything set means that a case also has to clear what it leaves out; from an
    // empty record, a dialog that never cleared an entry would pass.
    settings_.NBactive = 1;  // opened with every box checked
    std::fill(std::begin(settings_.NBnumInt), std::end(settings_.NBnumInt), 1);
    ScanSettingDialog dialog(settings_, LocalProfile());
    Control<QCheckBox>(&dialog, kScanNetbiosBoxId)->setChecked(c.search);
    for (int n = 0; n < 8; ++n) {
        // The loop visits all eight boxes and checks those in the list, so the others are switched
        // off explicitly.
        const bool checked = std::find(c.adapters.begin(), c.adapters.end(), n) != c.adapters.end();
        Control<QCheckBox>(&dialog, kScanAdapterBoxId + n)->setChecked(checked);
    }
    Control<QPushButton>(&dialog, kOkButtonId)->click();
    EXPECT_EQ(settings_.NBactive, c.search ? 1 : 0);
    // NBinterface follows the adapter boxes and not the search switch: with the search off and
    // adapters 0 and 5 checked it is still 1.
    EXPECT_EQ(settings_.NBinterface, c.NBinterface);
    for (int n = 0; n < 8; ++n) {
        const bool checked = std::find(c.adapters.begin(), c.adapters.end(), n) != c.adapters.end();
        EXPECT_EQ(settings_.NBnumInt[n], checked ? 1 : 0) << n;
    }
}

// The first case shows that switching the search off does not erase the chosen adapters, and the
// second that the search may be on with none chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetbiosChoice,
    ::testing::Values(NetbiosCase{"SearchOffKeepsTheAdapters", false, {0, 5}, 1},
                      NetbiosCase{"SearchOnWithoutAdapters", true, {}, 0},
                      NetbiosCase{"OneAdapter", true, {7}, 1},
                      NetbiosCase{"NothingChecked", false, {}, 0}),
    [](const ::testing::TestParamInfo<NetbiosCase>& row) { return row.param.name; });

TEST_F(ScanSettingDialogTest, CancelChangesNothingTheNetbiosChoicesIncluded) {
    settings_.NumIPaddr = 1;
    settings_.AddrInfoIP[0].address = inet_addr("10.0.0.1");
    const ScanSettings before = settings_;
    ScanSettingDialog dialog(settings_, LocalProfile());
    // The edits cover a removed interface, an added one and both kinds of NetBIOS box, each of
    // which Ok would have carried into the record.
    Control<QLineEdit>(&dialog, AddressId(0))->clear();
    Control<QLineEdit>(&dialog, AddressId(3))->setText("10.3.3.3");
    Control<QCheckBox>(&dialog, kScanNetbiosBoxId)->setChecked(true);
    Control<QCheckBox>(&dialog, kScanAdapterBoxId + 1)->setChecked(true);
    Control<QPushButton>(&dialog, kCancelButtonId)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Compared with a copy taken before the dialog was built, so a change made while it opened
    // would be noticed too.
    EXPECT_TRUE(testing::SameRecord(settings_, before));
    EXPECT_FALSE(testing::Exists(LocalProfile()));
}

}  // namespace
}  // namespace nodulex::console
