#include "common/manufacturer_list.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nodulex {
namespace {

using namespace std::string_literals;

constexpr int kNone = -1;  // the lookup should give list.count

class ManufacturerListFiles {
  protected:
    ManufacturerListFiles() {
        char pattern[] = "/tmp/nodulex-oui-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
        }
    }
    ~ManufacturerListFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string WriteList(const std::string& content) const {
        const std::string path = dir_ + "/oui.lst";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir_;
};

struct Probe {
    std::string mac;
    int slot;  // kNone for no manufacturer
    std::string name;
};

struct ListCase {
    const char* title;
    std::string content;
    int count;
    std::vector<Probe> probes;
};

class ManufacturerListCases : public ManufacturerListFiles,
                              public ::testing::TestWithParam<ListCase> {};

TEST_P(ManufacturerListCases, FindsTheSlotAndShowsItsName) {
    const ListCase& c = GetParam();
    ManufacturerList list;
    LoadManufacturerList(list, WriteList(c.content));
    ASSERT_EQ(list.count, c.count);
    ASSERT_GE(list.slots.size(), (list.count + 1) * kOuiSlotSize);
    for (const Probe& probe : c.probes) {
        SCOPED_TRACE("mac text \"" + probe.mac + "\"");
        const int expected = probe.slot == kNone ? list.count : probe.slot;
        const int found = FindManufacturer(list, probe.mac);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(list.Name(found), probe.name);
    }
}

const std::string kLongName(119, 'n');  // 8 + 119 = 127 characters before the line end

INSTANTIATE_TEST_SUITE_P(
    ManufacturerList, ManufacturerListCases,
    ::testing::Values(
        ListCase{"TwoMakers",
                 "0004-ac Maker A\n0010-5a Maker B\n",
                 2,
                 {{"0004-ac12-3456", 0, " Maker A"},
                  {"0010-5a00-0001", 1, " Maker B"},
                  {"0004-ad00-0000", kNone, ""},
                  {"0004-ab00-0000", kNone, ""},
                  {"ffff-ffff-ffff", kNone, ""},
                  {"------------", kNone, ""},
                  {"", kNone, ""},
                  {"0004-AC12-3456", kNone, ""},
                  {"0004-a", kNone, ""},
                  {"0004-ac", 0, " Maker A"}}},
        ListCase{"EmptyFile", "", 0, {{"0004-ac12-3456", kNone, ""}, {"", kNone, ""}}},
        ListCase{"UpperCaseKeys",
                 "0004-AC Maker A\n0010-5A Maker B\n",
                 2,
                 {{"0004-ac12-3456", kNone, ""}, {"0010-5a00-0001", kNone, ""}}},
        ListCase{"LastLineWithoutLineEnd",
                 "0004-ac Maker A\n0010-5a Last Maker",
                 2,
                 {{"0010-5a00-0001", 1, " Last Maker"}}},
        ListCase{"CrLfLineEnds",
                 "0004-ac Maker A\r\n0010-5a Maker B\r\n",
                 2,
                 {{"0004-ac12-3456", 0, " Maker A"}, {"0010-5a00-0001", 1, " Maker B"}}},
        // The continuation of a line of more than 127 characters is an entry with its own key.
        ListCase{"LongLineSplits",
                 "0004-ac " + kLongName + "0010-5a tail\n",
                 2,
                 {{"0004-ac12-3456", 0, " " + kLongName}, {"0010-5a00-0001", 1, " tail"}}},
        ListCase{"FullLineIsOneEntry",
                 "0010-5a " + std::string(118, 'n') + "\n",
                 1,
                 {{"0010-5a00-0001", 0, " " + std::string(118, 'n')}}},
        // 127 characters and a line end: the line end alone is a second, empty entry, which
        // an empty MAC text must not match.
        ListCase{"LineEndBeyondTheChunk",
                 "0010-5a " + kLongName + "\n",
                 2,
                 {{"", kNone, ""}, {"------------", kNone, ""}}},
        // Both runs are found where the probes land: the last of each, not the first in file.
        ListCase{"RepeatedKeys",
                 "0004-ac A1\n0004-ac A2\n0004-ac A3\n0010-5a B1\n0010-5a B2\n",
                 5,
                 {{"0004-ac12-3456", 2, " A3"}, {"0010-5a00-0001", 4, " B2"}}},
        ListCase{"RepeatedKeysFoundFromAbove",
                 "0004-ac A1\n0004-ac A2\n0010-5a B1\n0020-00 C1\n",
                 4,
                 {{"0004-ac12-3456", 0, " A1"}}},
        ListCase{"NulByteInLine",
                 "0004-ac Ma\0ker\n0010-5a Maker B\n"s,
                 2,
                 {{"0004-ac12-3456", 0, " Ma"}, {"0010-5a00-0001", 1, " Maker B"}}}),
    [](const ::testing::TestParamInfo<ListCase>& param) { return std::string(param.param.title); });

class ManufacturerListTest : public ManufacturerListFiles, public ::testing::Test {};

TEST_F(ManufacturerListTest, AbsentFileReplacesAnEarlierListWithAnEmptyOne) {
    ManufacturerList list;
    LoadManufacturerList(list, WriteList("0004-ac Maker A\n"));
    ASSERT_EQ(list.count, 1);
    LoadManufacturerList(list, dir_ + "/absent.lst");
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.slots, std::vector<char>(kOuiSlotSize, '\0'));
    EXPECT_EQ(FindManufacturer(list, "0004-ac12-3456"), 0);
    EXPECT_STREQ(list.Name(0), "");
}

TEST_F(ManufacturerListTest, UnreadableFileGivesAnEmptyList) {
    ManufacturerList list;
    LoadManufacturerList(list, dir_);  // a directory opens but cannot be read
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(FindManufacturer(list, "0004-ac12-3456"), 0);
}

// A pipe reads once only: the second pass finds nothing, and nothing half-read is kept.
TEST_F(ManufacturerListTest, ListThatCannotBeReadTwiceGivesAnEmptyList) {
    const std::string path = dir_ + "/pipe.lst";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(path) << "0004-ac Maker A\n0010-5a Maker B\n"; });
    ManufacturerList list;
    LoadManufacturerList(list, path);
    writer.join();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(FindManufacturer(list, "0004-ac12-3456"), 0);
}

TEST_F(ManufacturerListTest, NameIsEmptyForShortLinesAndIndexesOutOfRange) {
    ManufacturerList list;
    LoadManufacturerList(list, WriteList("0004\n0004\0ac Hidden\n0010-5a Maker B\n"s));
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.Name(0), "");
    EXPECT_STREQ(list.Name(1), "");  // its text ends at the NUL, before the name
    EXPECT_STREQ(list.Name(2), " Maker B");
    EXPECT_STREQ(list.Name(-1), "");
    EXPECT_STREQ(list.Name(3), "");
    EXPECT_STREQ(list.Name(100), "");
}

// Real entries of the IEEE registries: 20-85-93 and 70-B3-D5 are the registry's own prefixes,
// with the 28-bit block 20-85-93-B and the 36-bit block 70-B3-D5-4D-0 in them.
const std::string kParentList =
    "0000-0c Cisco Systems, Inc\n"
    "2085-93 IEEE Registration Authority\n"
    "70b3-d5 IEEE Registration Authority\n";
const std::string kRealBlocks =
    "2085-93b IOG Products LLC\n"
    "70b3-d54d-0 Codewerk GmbH\n";
constexpr int kParentA = 1;     // the slot of 2085-93
constexpr int kParentB = 2;     // the slot of 70b3-d5
constexpr int kBlock0 = 3 + 1;  // block 0 after the three slots and the sentinel

struct BlockProbe {
    std::string mac;
    int index;  // what FindManufacturer gives; kNone for count
    std::string name;
};

struct BlockCase {
    const char* title;
    std::string blocks;
    std::vector<BlockProbe> probes;
};

class ManufacturerBlockCases : public ManufacturerListFiles,
                               public ::testing::TestWithParam<BlockCase> {};

TEST_P(ManufacturerBlockCases, BlockOwnerRefinesTheRegistrysOwnPrefixes) {
    const BlockCase& c = GetParam();
    std::ofstream(dir_ + "/oui-blocks.lst", std::ios::binary) << c.blocks;
    ManufacturerList list;
    LoadManufacturerList(list, WriteList(kParentList));
    ASSERT_EQ(list.count, 3);
    for (const BlockProbe& probe : c.probes) {
        SCOPED_TRACE("mac text \"" + probe.mac + "\"");
        const int found = FindManufacturer(list, probe.mac);
        EXPECT_EQ(found, probe.index == kNone ? list.count : probe.index);
        EXPECT_EQ(list.Name(found), probe.name);
    }
}

const std::string kTooLong = "2085-93c " + std::string(118, 'n');  // 127 characters
const std::string kLongest = "2085-93d " + std::string(117, 'n');  // 126 and the line end

INSTANTIATE_TEST_SUITE_P(
    ManufacturerList, ManufacturerBlockCases,
    ::testing::Values(
        BlockCase{"RealBlocks",
                  kRealBlocks,
                  {{"2085-93b1-2345", kBlock0, " IOG Products LLC"},
                   {"2085-93bf-ffff", kBlock0, " IOG Products LLC"},
                   {"70b3-d54d-0123", kBlock0 + 1, " Codewerk GmbH"},
                   // In a parent prefix but in no listed block: the parent's name.
                   {"2085-93a0-0000", kParentA, " IEEE Registration Authority"},
                   {"70b3-d54d-1000", kParentB, " IEEE Registration Authority"},
                   {"70b3-d51e-c000", kParentB, " IEEE Registration Authority"},
                   // Ordinary prefixes, and texts that are no MAC, as without blocks.
                   {"0000-0c12-3456", 0, " Cisco Systems, Inc"},
                   {"0004-ac12-3456", kNone, ""},
                   {"------------", kNone, ""},
                   {"", kNone, ""},
                   {"2085-93", kParentA, " IEEE Registration Authority"},
                   {"2085-93b", kBlock0, " IOG Products LLC"},
                   {"2085-93B1-2345", kParentA, " IEEE Registration Authority"},
                   {"70b3-d54d-", kParentB, " IEEE Registration Authority"}}},
        BlockCase{"NoBlocks", "", {{"2085-93b1-2345", kParentA, " IEEE Registration Authority"}}},
        // The loader sorts; of a key given twice the first line counts; CR LF is a line end.
        BlockCase{"UnsortedRepeatedCrLf",
                  "70b3-d54d-0 Codewerk GmbH\r\n2085-93b IOG Products LLC\r\n"
                  "2085-93b Second Owner\r\n2085-93a Earlier Key",
                  {{"2085-93b1-2345", kBlock0 + 1, " IOG Products LLC"},
                   {"2085-93a0-0000", kBlock0, " Earlier Key"},
                   {"70b3-d54d-0123", kBlock0 + 2, " Codewerk GmbH"}}},
        // The 36-bit block inside a 28-bit one names the smaller block's owner.
        BlockCase{"SmallerBlockFirst",
                  "70b3-d54 Medium Owner\n70b3-d54d-0 Small Owner\n",
                  {{"70b3-d54d-0123", kBlock0 + 1, " Small Owner"},
                   {"70b3-d54e-0123", kBlock0, " Medium Owner"}}},
        // A block is found even where oui.lst lacks its prefix, as the registry's MA-L list
        // lacks some parents of its MA-M blocks.
        BlockCase{"BlockWithoutParent",
                  "1c87-740 Philips Personal Health Solutions\n",
                  {{"1c87-7400-0001", kBlock0, " Philips Personal Health Solutions"},
                   {"1c87-7410-0001", kNone, ""}}},
        // Lines that are no block give nothing, and the lines after them still count.
        BlockCase{"MalformedLinesAreSkipped",
                  "2085-93B Upper Case\n2085-93b0 Odd Key\n2085-93bIOG\n2085-93b\n"
                  "2085-93b   \n2085-93b Nul\0Inside\n 2085-93b Leading Space\n"
                  "2085-93b0-0 \n70b3-d54d-0\tTab\n" +
                      kTooLong + "\n" + kLongest + "\n" + std::string(300, 'x') +
                      "\n70b3-d54d-0 Codewerk GmbH\n"s,
                  {{"2085-93b1-2345", kParentA, " IEEE Registration Authority"},
                   {"2085-93c1-2345", kParentA, " IEEE Registration Authority"},
                   {"2085-93d1-2345", kBlock0, " " + std::string(117, 'n')},
                   {"70b3-d54d-0123", kBlock0 + 1, " Codewerk GmbH"}}}),
    [](const ::testing::TestParamInfo<BlockCase>& param) {
        return std::string(param.param.title);
    });

TEST_F(ManufacturerListTest, BlocksAreReadOnlyBesideAListWithEntries) {
    ManufacturerList list;
    std::ofstream(dir_ + "/oui-blocks.lst") << kRealBlocks;
    LoadManufacturerList(list, dir_ + "/absent.lst");
    EXPECT_TRUE(list.blocks.empty());
    EXPECT_EQ(FindManufacturer(list, "2085-93b1-2345"), 0);
    LoadManufacturerList(list, WriteList(""));
    EXPECT_TRUE(list.blocks.empty());

    // Another list file name keeps the block file's name; the three-argument form names both.
    const std::string other = dir_ + "/makers.txt";
    std::ofstream(other) << kParentList;
    LoadManufacturerList(list, other);
    EXPECT_STREQ(list.Name(FindManufacturer(list, "2085-93b1-2345")), " IOG Products LLC");
    LoadManufacturerList(list, other, dir_ + "/absent-blocks.lst");
    EXPECT_STREQ(list.Name(FindManufacturer(list, "2085-93b1-2345")),
                 " IEEE Registration Authority");
    // Reloading replaces the blocks of the earlier list.
    std::ofstream(dir_ + "/oui-blocks.lst") << "70b3-d54d-0 Codewerk GmbH\n";
    LoadManufacturerList(list, other);
    ASSERT_EQ(list.blocks.size(), 1u);
    EXPECT_STREQ(list.Name(list.count + 2), "");  // past the last block
}

TEST(ManufacturerBlockFileTest, LiesBesideTheList) {
    EXPECT_EQ(ManufacturerBlockFileBeside("oui.lst"), "oui-blocks.lst");
    EXPECT_EQ(ManufacturerBlockFileBeside("/srv/nodulex/oui.lst"), "/srv/nodulex/oui-blocks.lst");
    EXPECT_EQ(ManufacturerBlockFileBeside("lists/makers"), "lists/oui-blocks.lst");
    EXPECT_EQ(ManufacturerBlockFileBeside("/oui.lst"), "/oui-blocks.lst");
}

TEST_F(ManufacturerListTest, BlockFileIsReadUpToItsLineCap) {
    std::string blocks;
    for (int i = 0; i < kMaxOuiBlockLines - 1; ++i) {
        blocks += "2085-93a Filler\n";
    }
    blocks += "2085-93b Last Read\n70b3-d54d-0 Beyond The Cap\n";
    std::ofstream(dir_ + "/oui-blocks.lst") << blocks;
    ManufacturerList list;
    LoadManufacturerList(list, WriteList(kParentList));
    EXPECT_EQ(list.blocks.size(), 2u);
    EXPECT_STREQ(list.Name(FindManufacturer(list, "2085-93b1-2345")), " Last Read");
    EXPECT_STREQ(list.Name(FindManufacturer(list, "70b3-d54d-0123")),
                 " IEEE Registration Authority");
}

}  // namespace
}  // namespace nodulex
