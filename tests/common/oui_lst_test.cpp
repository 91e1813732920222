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
#include "data/oui/oui_registry.h"

namespace nodulex {
namespace {

using ::testing::StartsWith;

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "xxxx-xx Name": lower-case hexadecimal key, one space, a name without surrounding spaces.
bool HasLineShape(const std::string& line) {
    const std::string_view pattern = "hhhh-hh ";
    if (line.size() <= pattern.size() || line.back() == ' ' || line[pattern.size()] == ' ') {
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

// The list generated at build time from the installed IEEE registry.
TEST(OuiLstTest, NamesRealVendors) {
    ManufacturerList list;
    LoadManufacturerList(list, NODULEX_OUI_LST);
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
        ASSERT_LE(line.size() + 1, kOuiChunkLength) << line;
        ASSERT_TRUE(HasLineShape(line)) << line;
        if (!previous.empty()) {
            ASSERT_LE(std::memcmp(previous.data(), line.data(), kMacKeyLength), 0) << line;
        }
        previous = line;
    }
    ManufacturerList list;
    LoadManufacturerList(list, NODULEX_OUI_LST);
    EXPECT_EQ(list.count, lineCount);  // no line was split
}

struct RegistryLineCase {
    const char* line;
    const char* entry;  // nullptr: the line gives no entry
};

TEST(OuiRegistryTest, ConvertsHexLinesOnly) {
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
            EXPECT_FALSE(entry.has_value()) << *entry;
        } else {
            EXPECT_EQ(entry.value_or("(none)"), c.entry);
        }
    }
}

TEST(OuiRegistryTest, CutsLongNamesToTheLineLimitOnACharacterBoundary) {
    const auto ascii = oui::ConvertRegistryLine("00-00-0C   (hex)\t\t" + std::string(200, 'a'));
    ASSERT_TRUE(ascii.has_value());
    EXPECT_EQ(ascii->size() + 1, kOuiChunkLength);

    // "é" takes the 118th and 119th bytes of the name: it goes whole, not half.
    const std::string name = std::string(117, 'a') + "\xC3\xA9" + "bbb";
    const auto utf8 = oui::ConvertRegistryLine("00-00-0C   (hex)\t\t" + name);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(*utf8, "0000-0c " + std::string(117, 'a'));

    // A cut that leaves a space at the end drops it too.
    const auto spaced =
        oui::ConvertRegistryLine("00-00-0C   (hex)\t\t" + std::string(117, 'a') + " bbb");
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, "0000-0c " + std::string(117, 'a'));
}

class OuiRegistryFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nodulex-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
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
    EXPECT_EQ(ReadWholeFile(path),
              "0000-0c Cisco Systems, Inc\n"
              "0800-30 NETWORK RESEARCH CORPORATION\n"
              "0800-30 CERN\n"
              "fcff-aa Last Corp\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    ManufacturerList list;
    LoadManufacturerList(list, path);
    ASSERT_EQ(list.count, 4);
    EXPECT_STREQ(list.Name(FindManufacturer(list, "0000-0c01-0203")), " Cisco Systems, Inc");
    EXPECT_STREQ(list.Name(FindManufacturer(list, "fcff-aa01-0203")), " Last Corp");
    EXPECT_EQ(FindManufacturer(list, "0800-3001-0203"), 2);  // where the probes land
}

TEST_F(OuiRegistryFileTest, FailedWriteLeavesTheOldListInPlace) {
    const std::string path = dir_ + "/oui.lst";
    std::ofstream(path) << "0000-0c Old\n";
    std::filesystem::create_directory(path + ".tmp");  // the temporary file cannot be made
    EXPECT_FALSE(oui::WriteListFile({"0000-0c New"}, path));
    EXPECT_EQ(ReadWholeFile(path), "0000-0c Old\n");
    EXPECT_FALSE(oui::WriteListFile({"0000-0c New"}, dir_ + "/absent/oui.lst"));
}

}  // namespace
}  // namespace nodulex
