/*
 * Checks the manufacturer lists made at build time and the code that makes such lists from IEEE
 * registry text. Registry lines become entries of a key, a space and a name; these are sorted,
 * written to a file, and read back by LoadManufacturerList for FindManufacturer to search. The
 * generated files are therefore tested against the loader's line length and key order as well as
 * by looking up known prefixes, while the converters run on small registry texts held in the
 * tests.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/manufacturer_list.h"
#include "data/oui/oui_blocks.h"
#include "data/oui/oui_registry.h"

namespace nodulex {
namespace {

using ::testing::StartsWith;

// Binary mode keeps line ends as they are, so that a CR can be found. A file that cannot be opened
// gives an empty string, which is why callers assert that the text is not empty before they use
// back().
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "xxxx-xx Name": lower-case hexadecimal key, one space, a name without surrounding spaces.
bool HasLineShape(const std::string& line) {
    const std::string_view pattern = "hhhh-hh ";
    // The length test must come first: it ensures that back() and the character after the pattern
    // exist. With the 8 characters of the pattern, the shortest line that passes has 9, such as
    // "0004-ac A".
    if (line.size() <= pattern.size() || line.back() == ' ' || line[pattern.size()] == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = line[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // An 'h' in the pattern stands for one lower-case hexadecimal digit; the dash and the
        // space must match exactly.
        if (pattern[i] == 'h' ? !hex : c != pattern[i]) {
            return false;
        }
    }
    return true;
}

// The list generated at build time from the installed IEEE registry.
TEST(OuiLstTest, NamesRealVendors) {
    ManufacturerList list;
    LoadManufacturerList(list, NODULEX_OUI_LST);
    // A short or missing list stops the test here and not in a row of failed look-ups.
    ASSERT_GT(list.count, 10000);
    const struct {
        const char* mac;
        const char* name;
    } cases[] = {
        {"0000-0c12-3456", " Cisco Systems"},
        {"0050-5600-0001", " VMware"},
        {"0003-9311-2233", " Apple"},
        {"0800-2700-0001", " PCS Systemtechnik"},
        {"0022-7200-0001", " American Micro-Fuel Device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        const int slot = FindManufacturer(list, c.mac);
        // FindManufacturer gives list.count when nothing matches, so a real slot lies below it.
        ASSERT_LT(slot, list.count);
        EXPECT_THAT(list.Name(slot), StartsWith(c.name));
    }
    EXPECT_EQ(FindManufacturer(list, "------------"), list.count);
    EXPECT_EQ(FindManufacturer(list, ""), list.count);
}

TEST(OuiLstTest, LinesFitTheReaderAndAreSortedByLowerCaseKey) {
    const std::string text = ReadWholeFile(NODULEX_OUI_LST);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    std::string previous;
    int lineCount = 0;
    while (std::getline(lines, line)) {
        ++lineCount;
        // The 1 is for the line end that getline removed. A line longer than the chunk would be
        // read as two entries, the second with a key taken from the middle of a name.
        ASSERT_LE(line.size() + 1, kOuiChunkLength) << line;
        ASSERT_TRUE(HasLineShape(line)) << line;
        if (!previous.empty()) {
            // Equal keys may follow each other, since the registry can list one prefix twice; only
            // a descending key fails. The shape check above has already made sure that both lines
            // hold a whole key.
            ASSERT_LE(std::memcmp(previous.data(), line.data(), kMacKeyLength), 0) << line;
        }
        previous = line;
    }
    ManufacturerList list;
    LoadManufacturerList(list, NODULEX_OUI_LST);
    // Each split line would add an entry, so equal counts show that the loader and getline saw the
    // same lines.
    EXPECT_EQ(list.count, lineCount);  // no line was split
}

// The lists generated at build time from the installed registries, read together.
TEST(OuiBlocksLstTest, NamesTheOwnersOfRealBlocks) {
    ManufacturerList list;
    // The two-argument form takes the block file that lies beside the list, so both generated
    // files must be in one directory under the names the loader expects.
    LoadManufacturerList(list, NODULEX_OUI_LST);
    ASSERT_GT(list.blocks.size(), 10000u);
    ManufacturerList alone;
    // The same list without blocks serves as the reference for addresses that no block covers.
    LoadManufacturerList(alone, NODULEX_OUI_LST, "");
    ASSERT_TRUE(alone.blocks.empty());
    const struct {
        const char* mac;
        const char* name;
        bool block;
    } cases[] = {
        {"2085-93b0-0001", " IOG Products LLC", true},              // MA-M 20-85-93-B
        {"8c59-3c4d-000a", " Guralp Systems Limited", true},        // MA-M 8C-59-3C-4
        {"70b3-d54d-000a", " Codewerk GmbH", true},                 // MA-S 70-B3-D5-4D-0
        {"70b3-d5f2-f123", " TELEPLATFORMS", true},                 // MA-S 70-B3-D5-F2-F
        {"0050-c27d-5001", " DEUTA-WERKE GmbH", true},              // IAB 00-50-C2-7D-5
        {"1c87-7400-0001", " Philips Personal Health", true},       // MA-M without an MA-L parent
        {"8c59-3cf0-0001", " IEEE Registration Authority", false},  // no block F listed
        {"70b3-d51e-c001", " IEEE Registration Authority", false},  // no block 1E-C listed
        {"0000-0c12-3456", " Cisco Systems", false},
        {"0050-5600-0001", " VMware", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac);
        const int found = FindManufacturer(list, c.mac);
        EXPECT_THAT(list.Name(found), StartsWith(c.name));
        if (c.block) {
            // Slots are numbered from 0, list.count means not found, and blocks follow from
            // list.count + 1. With 3 slots the first block would be index 4.
            EXPECT_GT(found, list.count);
        } else {
            // Outside the blocks the look-up is the one without them.
            EXPECT_EQ(found, FindManufacturer(alone, c.mac));
        }
    }
}

// "xxxx-xxx Name" or "xxxx-xxxx-x Name", as the block loader takes them.
bool HasBlockLineShape(const std::string& line) {
    const auto space = line.find(' ');
    // The position of the first space tells the two key forms apart: 8 characters for a 28-bit
    // block, 11 for a 36-bit one. A line without a space gives npos, which fails the size
    // comparison below before back() is called, so an empty line is handled too.
    const std::string_view pattern = space == kOuiMediumBlockKeyLength ? "hhhh-hhh" : "hhhh-hhhh-h";
    if (space != pattern.size() || line.back() == ' ' || line.size() <= space + 1 ||
        line[space + 1] == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = line[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (pattern[i] == 'h' ? !hex : c != pattern[i]) {
            return false;
        }
    }
    return true;
}

TEST(OuiBlocksLstTest, LinesFitTheReaderAndAreSortedByKey) {
    const std::string text = ReadWholeFile(NODULEX_OUI_BLOCKS_LST);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    std::string previousKey;
    std::size_t lineCount = 0;
    while (std::getline(lines, line)) {
        ++lineCount;
        ASSERT_LE(line.size() + 1, kOuiChunkLength) << line;
        ASSERT_TRUE(HasBlockLineShape(line)) << line;
        const std::string key = line.substr(0, line.find(' '));
        // Strictly ascending, unlike the main list: a repeated key fails here. The empty
        // previousKey lies below the first key. A 28-bit key sorts before the 36-bit keys that
        // begin with it, as "70b3-d54" before "70b3-d54d-0".
        ASSERT_LT(previousKey, key) << line;
        previousKey = key;
    }
    ManufacturerList list;
    LoadManufacturerList(list, NODULEX_OUI_LST);
    // The blocks come from the file beside the main list, so this also fails if that is not the
    // file read above.
    EXPECT_EQ(list.blocks.size(), lineCount);  // every line is a block
}

TEST(OuiBlocksRegistryTest, TakesWholeBlocksOfTheThreeRegistries) {
    // As in mam.txt, oui36.txt (tabs) and iab.txt (spaces), with CR LF line ends.
    std::istringstream registry(
        "OUI-28/MA-M Range\t\tOrganization\r\n\r\n"
        "20-85-93   (hex)\t\tIOG Products LLC\r\n"
        "B00000-BFFFFF     (base 16)\t\tIOG Products LLC\r\n"
        "\t\t\t\t9737 LURLINE AVENUE\r\n\r\n"
        "70-B3-D5   (hex)\t\tTELEPLATFORMS\r\n"
        "F2F000-F2FFFF     (base 16)\t\tTELEPLATFORMS\r\n\r\n"
        "00-50-C2                      (hex)                         DEUTA-WERKE GmbH     \r\n"
        "7D5000-7D5FFF                 (base 16)                     DEUTA-WERKE GmbH     \r\n"
        // No block: a range that is not one whole block, a range line that follows no prefix,
        // a prefix without a name, and the MA-L registry's own base-16 line.
        "20-85-93   (hex)\t\tHalf Block\r\n"
        "B00000-B7FFFF     (base 16)\t\tHalf Block\r\n"
        "\t\t\t\tUS\r\n"
        "C00000-CFFFFF     (base 16)\t\tStray Range\r\n"
        "20-85-93   (hex)\t\t \r\n"
        "D00000-DFFFFF     (base 16)\t\t \r\n"
        "00-22-72   (hex)\t\tAmerican Micro-Fuel Device Corp.\r\n"
        "002272     (base 16)\t\tAmerican Micro-Fuel Device Corp.\r\n"
        "8C-59-3C   (hex)\t\tGuralp Systems Limited\r\n"
        "400000-4fffff     (base 16)\t\tGuralp Systems Limited\r\n");
    // A block takes two lines: the (hex) line gives the first six digits and the name, the range
    // line gives the digits that stay fixed. B00000-BFFFFF fixes only B, so 20-85-93 becomes
    // "2085-93b"; F2F000-F2FFFF fixes F2F, so 70-B3-D5 becomes "70b3-d5f2-f". Range digits may be
    // in either case, but keys come out in lower case.
    auto entries = oui::ReadBlockRegistry(registry);
    // Sorting is a step of its own; the entries here were read in another order than the one
    // expected below.
    oui::SortBlockEntries(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "0050-c27d-5 DEUTA-WERKE GmbH", "2085-93b IOG Products LLC",
                           "70b3-d5f2-f TELEPLATFORMS", "8c59-3c4 Guralp Systems Limited"}));

    // A long name is cut to what the 36-bit key leaves of the line.
    std::istringstream longName("70-B3-D5   (hex)\t\t" + std::string(200, 'a') +
                                "\r\nF2F000-F2FFFF     (base 16)\t\tx\r\n");
    const auto cut = oui::ReadBlockRegistry(longName);
    ASSERT_EQ(cut.size(), 1u);
    // The key of 11 characters and its space leave 114 bytes for the name, where the 7-character
    // key of the main list leaves 118. The "x" of the range line does not appear, as the name
    // comes from the (hex) line.
    EXPECT_EQ(cut[0].size() + 1, kOuiChunkLength);
}

struct RegistryLineCase {
    const char* line;
    const char* entry;  // nullptr: the line gives no entry
};

TEST(OuiRegistryTest, ConvertsHexLinesOnly) {
    // The key is regrouped and lowered, as E0-12-83 to "e012-83". Blanks and the CR around the
    // name are dropped and a tab inside it becomes a space, which keeps an entry on one line with
    // a single form of separator. A name of blanks alone gives no entry.
    const RegistryLineCase cases[] = {
        {"00-22-72   (hex)\t\tAmerican Micro-Fuel Device Corp.\r",
         "0022-72 American Micro-Fuel Device Corp."},
        {"00-D0-EF   (hex)\t\tIGT", "00d0-ef IGT"},
        {"E0-12-83   (hex)\t\t Shenzhen Fanzhuo\r", "e012-83 Shenzhen Fanzhuo"},
        {"08-97-98   (hex)\t\tCOMPAL LTD. \t\r", "0897-98 COMPAL LTD."},
        {"08-97-98   (hex)\t\tTab\tInside", "0897-98 Tab Inside"},
        {"002272     (base 16)\t\tAmerican Micro-Fuel Device Corp.\r", nullptr},
        {"\t\t\t\t2181 Buchanan Loop\r", nullptr},
        {"OUI/MA-L                     Organization\r", nullptr},
        {"AB-CD-EF   (hex)\t\t \r", nullptr},
        {"AB-CD-EF   (hex)", nullptr},
        {"G0-22-72   (hex)\t\tNot Hex", nullptr},
        {"00:22:72   (hex)\t\tColons", nullptr},
        {"00-22-72   (base 16)\t\tWrong Marker", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = oui::ConvertRegistryLine(c.line);
        if (c.entry == nullptr) {
            // The message is evaluated only when the check fails, and then the entry holds a
            // value, so the dereference is valid.
            EXPECT_FALSE(entry.has_value()) << *entry;
        } else {
            // The substitute text lets a missing entry fail the comparison without dereferencing
            // an empty optional.
            EXPECT_EQ(entry.value_or("(none)"), c.entry);
        }
    }
}

TEST(OuiRegistryTest, CutsLongNamesToTheLineLimitOnACharacterBoundary) {
    const auto ascii = oui::ConvertRegistryLine("00-00-0C   (hex)\t\t" + std::string(200, 'a'));
    ASSERT_TRUE(ascii.has_value());
    // Key and space take 8 bytes and the cut name 118, which with the line end fill the chunk of
    // 127 exactly.
    EXPECT_EQ(ascii->size() + 1, kOuiChunkLength);

    // "é" takes the 118th and 119th bytes of the name: it goes whole, not half.
    const std::string name = std::string(117, 'a') + "\xC3\xA9" + "bbb";
    const auto utf8 = oui::ConvertRegistryLine("00-00-0C   (hex)\t\t" + name);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(*utf8, "0000-0c " + std::string(117, 'a'));

    // A cut that leaves a space at the end drops it too.
    const auto spaced =
        oui::ConvertRegistryLine("00-00-0C   (hex)\t\t" + std::string(117, 'a') + " bbb");
    // The 118th byte of this name is the space, so the cut alone would leave it at the end, where
    // HasLineShape refuses one.
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, "0000-0c " + std::string(117, 'a'));
}

// Gives each test a new directory of its own and removes it with its contents afterwards, so the
// tests can use fixed file names.
class OuiRegistryFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/nodulex-registry-XXXXXX";
        // A fatal failure in SetUp keeps the test body from running, so no test writes to paths
        // built from an empty dir_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there and does not throw out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
};

TEST_F(OuiRegistryFileTest, WritesASortedListTheLoaderFinds) {
    std::istringstream registry(
        "OUI/MA-L\t\tOrganization\r\n\r\n"
        "08-00-30   (hex)\t\tNETWORK RESEARCH CORPORATION\r\n"
        "080030     (base 16)\t\tNETWORK RESEARCH CORPORATION\r\n"
        "\t\t\t\tUS\r\n\r\n"
        "00-00-0C   (hex)\t\tCisco Systems, Inc\r\n"
        "08-00-30   (hex)\t\tCERN\r\n"
        "FC-FF-AA   (hex)\t\tLast Corp\r\n");
    const auto entries = oui::ReadRegistry(registry);
    const std::string path = dir_ + "/oui.lst";
    ASSERT_TRUE(oui::WriteListFile(entries, path));
    // The two entries for 0800-30 keep their registry order although CERN sorts before NETWORK:
    // only the key decides the order.
    EXPECT_EQ(ReadWholeFile(path),
              "0000-0c Cisco Systems, Inc\n"
              "0800-30 NETWORK RESEARCH CORPORATION\n"
              "0800-30 CERN\n"
              "fcff-aa Last Corp\n");
    // The list is first written under this temporary name; after a successful write nothing of it
    // may remain.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    ManufacturerList list;
    LoadManufacturerList(list, path);
    ASSERT_EQ(list.count, 4);
    EXPECT_STREQ(list.Name(FindManufacturer(list, "0000-0c01-0203")), " Cisco Systems, Inc");
    EXPECT_STREQ(list.Name(FindManufacturer(list, "fcff-aa01-0203")), " Last Corp");
    // Slots 1 and 2 share this key and the search gives the second, so the name shown for the
    // prefix is the later entry's.
    EXPECT_EQ(FindManufacturer(list, "0800-3001-0203"), 2);  // where the probes land
}

TEST_F(OuiRegistryFileTest, FailedWriteLeavesTheOldListInPlace) {
    const std::string path = dir_ + "/oui.lst";
    std::ofstream(path) << "0000-0c Old\n";
    // A directory of that name makes opening the temporary file fail even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory(path + ".tmp");  // the temporary file cannot be made
    EXPECT_FALSE(oui::WriteListFile({"0000-0c New"}, path));
    EXPECT_EQ(ReadWholeFile(path), "0000-0c Old\n");
    // Without the parent directory the temporary file cannot be created either; the writer reports
    // false and does not make the directory.
    EXPECT_FALSE(oui::WriteListFile({"0000-0c New"}, dir_ + "/absent/oui.lst"));
}

}  // namespace
}  // namespace nodulex
