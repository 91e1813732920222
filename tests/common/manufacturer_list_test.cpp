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

}  // namespace
}  // namespace nodulex
