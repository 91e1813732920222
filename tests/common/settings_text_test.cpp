/*
 * Checks the text form of ScanSettings in both directions, together with the NAME=VALUE arguments
 * that change a record and the test that tells a settings text from a saved profile. Two tables
 * drive the single-line cases: lines that must be taken and come back in the printer's spelling,
 * and lines that must be refused with their position, setting and reason. The other tests use
 * longer texts, or a record with its fields filled in, to check limits, storage and round trips.
 * Whole records are compared through FormatSettingsProfile, so equal means the same profile text,
 * not the same bytes in memory.
 */
#include "common/settings_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodulex {
namespace {

// By value: the record's interface entries are packed, and the test macros bind references.
uint32_t AddressOf(const ScanSettings& settings, int k) {
    return settings.AddrInfoIP[k].address;
}

// Parses the text and prints the result again. A refused text fails the test with the parser's
// messages, and the empty string returned then keeps the caller from reading an optional that
// holds nothing.
std::string FormatAfterParse(const std::string& text) {
    std::vector<SettingsTextError> errors;
    const std::optional<ScanSettings> settings = ParseSettingsText(text, errors);
    std::string messages;
    for (const SettingsTextError& error : errors) {
        messages += DescribeSettingsTextError("text", error) + "\n";
    }
    EXPECT_TRUE(settings.has_value()) << text << "\n" << messages;
    return settings ? FormatSettingsText(*settings) : std::string();
}

// The two strings differ where the printer normalises: "arpto=90" is taken in that spelling and
// comes back as "ArpTO = 90".
struct GoodLine {
    const char* line;
    const char* printed;  // the line as the printer writes it back
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter in
// failures; without it the struct would be shown as raw bytes.
void PrintTo(const GoodLine& line, std::ostream* out) {
    *out << line.line;
}

class GoodLines : public testing::TestWithParam<GoodLine> {};

TEST_P(GoodLines, AreTakenAndPrintedBack) {
    // The comment and the blank line in front must both be skipped by the parser for the line
    // under test to be taken.
    const std::string text = FormatAfterParse(std::string("# a comment\n\n") + GetParam().line);
    // The newline on each side makes this a match of a whole line, so "ArpTO = 3" would not be
    // satisfied by a printed "ArpTO = 30".
    EXPECT_NE(text.find(std::string("\n") + GetParam().printed + "\n"), std::string::npos)
        << GetParam().line << " gave:\n"
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoodLines,
    testing::Values(
        GoodLine{"ArpTO = 3", "ArpTO = 3"}, GoodLine{"arpto=90", "ArpTO = 90"},
        GoodLine{"Interval = 60", "Interval = 60"}, GoodLine{"PingTO = 10", "PingTO = 10"},
        GoodLine{"TcpBeuiTO = 50\r", "TcpBeuiTO = 50"}, GoodLine{"AutoRun = YES", "AutoRun = yes"},
        GoodLine{"\tuseDNS\t=\tno  ", "useDNS = no"},
        GoodLine{"HTMLpath = /srv/www/nodulex page.htm", "HTMLpath = /srv/www/nodulex page.htm"},
        GoodLine{"HTMLpath =", "HTMLpath ="},
        GoodLine{"TEXTpath = \" lead\\\"q\\\\\\x01\"", "TEXTpath = \" lead\\\"q\\\\\\x01\""},
        GoodLine{"TEXTpath = r\xc3\xa9sultat.txt", "TEXTpath = r\xc3\xa9sultat.txt"},
        GoodLine{"ping = 10.0.0.1-10.0.0.1", "ping = 10.0.0.1-10.0.0.1"},
        GoodLine{"ping = 10.0.0.7", "ping = 10.0.0.7-10.0.0.7"},
        GoodLine{"ping = 10.0.1.0-10.0.2.0", "ping = 10.0.1.0-10.0.2.0"},
        GoodLine{"ping = 10.0.0.0/24", "ping = 10.0.0.1-10.0.0.254"},
        GoodLine{"ping = 10.0.0.4/31", "ping = 10.0.0.4-10.0.0.5"},
        GoodLine{"ping = 10.0.0.9/32", "ping = 10.0.0.9-10.0.0.9"},
        GoodLine{"interface = 192.168.1.5", "interface = 192.168.1.5"},
        GoodLine{"interface = 192.168.1.5 10-20 192.168.1.30-192.168.1.40 7",
                 "interface = 192.168.1.5 10-20 192.168.1.30-192.168.1.40 7-7"},
        GoodLine{"netbios-interfaces = 3 0", "netbios-interfaces = 0 3"},
        GoodLine{"netbios-interfaces =", "netbios-interfaces ="}));

// An empty setting means that the error names none, as for "just some words", where no name can be
// told from a value.
struct BadLine {
    const char* line;
    const char* setting;  // as the error names it
    const char* reason;   // part of the reason
};

void PrintTo(const BadLine& line, std::ostream* out) {
    *out << line.line;
}

class BadLines : public testing::TestWithParam<BadLine> {};

TEST_P(BadLines, AreRefusedWithTheirLineAndSetting) {
    std::vector<SettingsTextError> errors;
    const std::string text =
        std::string("# settings\nuseOthD = no\n") + GetParam().line + "\nCommonLog = yes\n";
    EXPECT_FALSE(ParseSettingsText(text, errors).has_value());
    ASSERT_EQ(errors.size(), 1u) << GetParam().line;
    EXPECT_EQ(errors[0].line, 3u);
    // The error uses the setting's own spelling, not the one in the text: the row with "useothd"
    // expects "useOthD".
    EXPECT_EQ(errors[0].setting, GetParam().setting);
    EXPECT_NE(errors[0].reason.find(GetParam().reason), std::string::npos) << errors[0].reason;
    const std::string message = DescribeSettingsTextError("my.txt", errors[0]);
    EXPECT_TRUE(message.starts_with("my.txt line 3: ")) << message;
    // The message has to fit on one line even for rows whose text holds quotes or escapes.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLines,
    testing::Values(
        BadLine{"Interval = 17", "Interval", "is not one of 5, 10"},
        BadLine{"PingTO = 0", "PingTO", "1 to 10"}, BadLine{"PingTO = 11", "PingTO", "1 to 10"},
        BadLine{"PingTO = -1", "PingTO", "1 to 10"}, BadLine{"ArpTO = 7", "ArpTO", "3, 6, 9"},
        BadLine{"ArpTO = 99999999999", "ArpTO", "is not one of"},
        BadLine{"TcpBeuiTO = 25", "TcpBeuiTO", "10, 20"},
        BadLine{"AutoRun = 1", "AutoRun", "not yes or no"},
        BadLine{"Colour = red", "Colour", "no such setting"},
        BadLine{"just some words", "", "is not a setting"},
        BadLine{"ping = 10.0.0.9-10.0.0.1", "ping", "ends below its start"},
        BadLine{"ping = 10.0.2.0-10.0.1.255", "ping", "ends below its start"},
        BadLine{"ping = 0.0.0.0-10.0.0.1", "ping", "cannot start at 0.0.0.0"},
        BadLine{"ping = 10.0.0.1-255.255.255.255", "ping", "255.255.255.255"},
        BadLine{"ping = 10.0.0.5/24", "ping", "host bits set; the block starts at 10.0.0.0"},
        BadLine{"ping = 10.0.0.0/33", "ping", "is not a block"},
        BadLine{"ping = 10.1-10.2", "ping", "is not a dotted IPv4 address"},
        BadLine{"ping = 010.0.0.1-10.0.0.2", "ping", "is not a dotted IPv4 address"},
        BadLine{"ping = host.example-10.0.0.1", "ping", "is not a dotted IPv4 address"},
        BadLine{"ping = 10.0.0.1 10.0.0.2", "ping", "takes one range"},
        BadLine{"ping =", "ping", "takes one range"},
        BadLine{"interface =", "interface", "needs the interface's address"},
        BadLine{"interface = eth0", "interface", "is not a dotted IPv4 address"},
        BadLine{"interface = 255.255.255.255", "interface", "no interface address"},
        BadLine{"interface = 10.0.0.1 0-5", "interface", "cannot start at 0"},
        BadLine{"interface = 10.0.0.1 0.0.0.0-10.0.0.5", "interface", "cannot start at 0"},
        BadLine{"interface = 10.0.0.1 20-10", "interface", "ends below its start"},
        BadLine{"interface = 10.0.0.1 1-2 3-4 5-6 7-8", "interface", "more than 3 host ranges"},
        BadLine{"interface = 10.0.0.1 x-5", "interface", "neither a host number nor"},
        BadLine{"interface = 10.0.0.1 5-", "interface", "neither a host number nor"},
        BadLine{"netbios-interfaces = 8", "netbios-interfaces", "adapter number 0 to 7"},
        BadLine{"netbios-interfaces = 1 1", "netbios-interfaces", "named twice"},
        BadLine{"HTMLpath = \"open", "HTMLpath", "no closing quote"},
        BadLine{"HTMLpath = \"a\"b\"", "HTMLpath", "text after the closing quote"},
        BadLine{"HTMLpath = \"a\\qb\"", "HTMLpath", "unknown escape"},
        BadLine{"HTMLpath = \"a\\x00b\"", "HTMLpath", "zero byte"},
        BadLine{"useothd = yes", "useOthD", "line 2 gives it already"}));

// The field has room for kPathSize bytes including the terminating zero, so kPathSize - 1
// characters are the longest path taken; the message gives that limit as 259.
TEST(SettingsText, LongPathIsRefused) {
    std::vector<SettingsTextError> errors;
    EXPECT_TRUE(ParseSettingsText("HTMLpath = " + std::string(kPathSize - 1, 'a'), errors));
    EXPECT_FALSE(ParseSettingsText("HTMLpath = " + std::string(kPathSize, 'a'), errors));
    // Both calls were given the same vector, so a single entry also means that the longest allowed
    // path added no error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].reason.find("longer than 259 bytes"), std::string::npos);
}

TEST(SettingsText, EveryRefusedLineIsReportedNotOnlyTheFirst) {
    std::string text = "ArpTO = 7\nAutoRun = sometimes\n";
    for (int i = 1; i <= kMaxPingRanges + 1; ++i) {
        text += "ping = 10.0.0." + std::to_string(i) + "\n";
    }
    for (int i = 1; i <= kMaxInterfaces + 1; ++i) {
        text += "interface = 10.1.0." + std::to_string(i) + "\n";
    }
    std::vector<SettingsTextError> errors;
    EXPECT_FALSE(ParseSettingsText(text, errors).has_value());
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].line, 1u);
    EXPECT_EQ(errors[1].line, 2u);
    EXPECT_EQ(errors[2].line, 11u);  // the ninth ping line
    EXPECT_NE(errors[2].reason.find("more than 8 ping ranges"), std::string::npos);
    EXPECT_EQ(errors[3].line, 20u);  // the ninth interface line
    EXPECT_NE(errors[3].reason.find("more than 8 interfaces"), std::string::npos);
}

TEST(SettingsText, ListsAreStoredAsTheConsoleStoresThem) {
    std::vector<SettingsTextError> errors;
    const std::optional<ScanSettings> settings = ParseSettingsText(
        "ping = 10.0.0.1-10.0.0.9\ninterface = 192.168.1.5\ninterface = bad\n"
        "interface = 192.168.2.5 10-20 192.168.2.30-192.168.2.40\n",
        errors);
    ASSERT_FALSE(settings.has_value());  // the bad line is reported, and only it
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 3u);

    // The vector passed in still holds the error of the first text, and that must not make this
    // good text fail.
    const std::optional<ScanSettings> good = ParseSettingsText(
        "ping = 10.0.0.1-10.0.0.9\ninterface = 192.168.1.5\n"
        "interface = 192.168.2.5 10-20 192.168.2.30-192.168.2.40\nnetbios-interfaces = 1\n",
        errors);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->NumPing, 1);
    EXPECT_EQ(good->PingStart[0], inet_addr("10.0.0.1"));  // network byte order
    EXPECT_EQ(good->PingStop[0], inet_addr("10.0.0.9"));
    EXPECT_EQ(good->NumIPaddr, 2);
    EXPECT_EQ(AddressOf(*good, 0), inet_addr("192.168.1.5"));
    EXPECT_EQ(good->NumIPinterval[0], 0);  // the whole subnet
    EXPECT_EQ(AddressOf(*good, 1), inet_addr("192.168.2.5"));
    EXPECT_EQ(good->NumIPinterval[1], 2);
    // One field holds two kinds of value: a bare host number such as 10, or a whole address such
    // as 0xc0a8021e for 192.168.2.30. Both are in host byte order, unlike the ping ranges and
    // interface addresses above.
    EXPECT_EQ(good->HostInterval[1].start[0], 10u);  // host numbers as given
    EXPECT_EQ(good->HostInterval[1].stop[0], 20u);
    EXPECT_EQ(good->HostInterval[1].start[1], ntohl(inet_addr("192.168.2.30")));  // host order
    EXPECT_EQ(good->HostInterval[1].stop[1], ntohl(inet_addr("192.168.2.40")));
    EXPECT_EQ(good->NBnumInt[1], 1);
    EXPECT_EQ(good->NBinterface, 1);  // follows the adapter choice
}

TEST(SettingsText, MissingSettingsTakeTheirDefaults) {
    std::vector<SettingsTextError> errors;
    // A text with nothing but a comment is valid, and its result must agree with a
    // default-constructed record.
    const std::optional<ScanSettings> settings = ParseSettingsText("# nothing\n", errors);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(FormatSettingsProfile(*settings), FormatSettingsProfile(ScanSettings{}));
}

// Every field away from its default, the lists full, a path that needs quoting.
ScanSettings EveryFieldSet() {
    ScanSettings s;
    s.AutoRun = 1;
    s.AutoLog = 1;
    s.CommonLog = 0;
    s.Interval = 45;
    s.CreateHTML = 1;
    // The leading space, the quotes, the backslash and the control byte each have to survive
    // quoting and reading back.
    const std::string html = " /srv/www/a \"b\"\\c\x01";
    html.copy(s.HTMLpath, html.size());
    const std::string text = "r\xc3\xa9sultat.txt";
    // std::string::copy writes no terminating zero, so the field is cleared first and no tail of a
    // longer earlier value can follow the new text.
    std::fill(std::begin(s.TEXTpath), std::end(s.TEXTpath), '\0');
    text.copy(s.TEXTpath, text.size());
    s.useDNS = 0;
    s.useOthD = 1;
    s.PingTO = 7;
    s.ArpTO = 75;
    s.TcpBeuiTO = 40;
    s.AutoSave = 1;
    s.NumPing = kMaxPingRanges;
    for (int i = 0; i < kMaxPingRanges; ++i) {
        s.PingStart[i] = htonl(0x0a000001u + 0x100u * static_cast<uint32_t>(i));
        s.PingStop[i] = htonl(0x0a0000feu + 0x100u * static_cast<uint32_t>(i));
    }
    s.NBactive = 1;
    s.NBnumInt[0] = 1;
    s.NBnumInt[7] = 1;
    s.NBinterface = 1;
    s.NumIPaddr = kMaxInterfaces;
    for (int k = 0; k < kMaxInterfaces; ++k) {
        s.AddrInfoIP[k].address = htonl(0xc0a80005u + 0x100u * static_cast<uint32_t>(k));
        // The count goes 0, 1, 2, 3 and starts again, so the record has interfaces without host
        // ranges, which stand for the whole subnet, as well as interfaces with a full list.
        s.NumIPinterval[k] = k % (kMaxHostRanges + 1);
        for (int j = 0; j < s.NumIPinterval[k]; ++j) {
            // Host numbers, and whole addresses as the console stores them.
            const uint32_t base = j == 2 ? 0xc0a80000u + 0x100u * static_cast<uint32_t>(k) : 0;
            s.HostInterval[k].start[j] = base + 10u * static_cast<uint32_t>(j + 1);
            s.HostInterval[k].stop[j] = base + 10u * static_cast<uint32_t>(j + 1) + 5;
        }
    }
    return s;
}

TEST(SettingsText, PrintingThenReadingGivesTheSameProfile) {
    for (ScanSettings settings : {ScanSettings{}, EveryFieldSet()}) {
        // EveryFieldSet chooses adapters 0 and 7, so with that record the value 0 is the one that
        // disagrees with the choice.
        for (const int nbInterface : {0, 1}) {
            // NBinterface that disagrees with the adapter choice is printed, and kept.
            settings.NBinterface = static_cast<uint8_t>(nbInterface);
            const std::string text = FormatSettingsText(settings);
            std::vector<SettingsTextError> errors;
            const std::optional<ScanSettings> read = ParseSettingsText(text, errors);
            // The streamed part is evaluated only when the assertion fails. That matters here,
            // because errors is empty after a good parse and at(0) would throw.
            ASSERT_TRUE(read.has_value()) << text << "\n"
                                          << DescribeSettingsTextError("text", errors.at(0));
            EXPECT_EQ(FormatSettingsProfile(*read), FormatSettingsProfile(settings)) << text;
            // Printing the record that was read must give the identical text, so a second pass
            // changes nothing more.
            EXPECT_EQ(FormatSettingsText(*read), text);
        }
    }
}

TEST(SettingsAssignments, ChangeTheNamedSettingsAndReplaceWholeLists) {
    std::vector<SettingsTextError> errors;
    ScanSettings settings = EveryFieldSet();
    const ScanSettings before = settings;
    // Spaces around the equals sign are optional in an argument, and a list that no argument names
    // keeps its entries.
    ASSERT_TRUE(ApplySettingAssignments(
        settings, std::vector<std::string>{"ArpTO=3", "AutoRun = no"}, errors));
    EXPECT_EQ(settings.ArpTO, 3u);
    EXPECT_EQ(settings.AutoRun, 0);
    EXPECT_EQ(settings.NumPing, before.NumPing);  // the lists stay
    EXPECT_EQ(settings.NumIPaddr, before.NumIPaddr);

    // The two interface arguments of one call build one new list of two entries; the second does
    // not replace the first. An empty "ping=" clears its list here, whereas ParseSettingsText
    // refuses a ping line without a range.
    ASSERT_TRUE(ApplySettingAssignments(
        settings,
        std::vector<std::string>{"interface=10.77.0.2 10-20", "interface=10.78.0.2", "ping="},
        errors));
    EXPECT_EQ(settings.NumIPaddr, 2);
    EXPECT_EQ(AddressOf(settings, 0), inet_addr("10.77.0.2"));
    EXPECT_EQ(settings.NumIPinterval[0], 1);
    EXPECT_EQ(settings.HostInterval[0].start[0], 10u);
    EXPECT_EQ(settings.HostInterval[0].stop[0], 20u);
    EXPECT_EQ(AddressOf(settings, 1), inet_addr("10.78.0.2"));
    EXPECT_EQ(settings.NumIPinterval[1], 0);
    EXPECT_EQ(settings.HostInterval[1].start[0], 0u);  // nothing left of the old list
    // EveryFieldSet gave this interface two host ranges, so zero shows that entries beyond the new
    // count are cleared too.
    EXPECT_EQ(settings.NumIPinterval[2], 0);
    EXPECT_EQ(settings.NumPing, 0);
    EXPECT_EQ(settings.PingStart[0], 0u);

    ASSERT_TRUE(
        ApplySettingAssignments(settings, std::vector<std::string>{"netbios-interfaces="}, errors));
    EXPECT_EQ(settings.NBnumInt[0], 0);
    EXPECT_EQ(settings.NBinterface, 0);  // follows the new choice
}

TEST(SettingsAssignments, AnyRefusalChangesNothing) {
    std::vector<SettingsTextError> errors;
    ScanSettings settings = EveryFieldSet();
    const std::string before = FormatSettingsProfile(settings);
    // The first two arguments are valid and would each change the record on their own, so an
    // unchanged profile shows that either all assignments are made or none.
    EXPECT_FALSE(ApplySettingAssignments(
        settings, std::vector<std::string>{"ArpTO=3", "interface=", "Interval=7", "PingTO"},
        errors));
    EXPECT_EQ(FormatSettingsProfile(settings), before);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 3u);  // the argument's position
    EXPECT_EQ(errors[0].setting, "Interval");
    EXPECT_EQ(errors[1].line, 4u);
    EXPECT_NE(errors[1].reason.find("is not NAME=VALUE"), std::string::npos);
}

// The flag is true where the text must be recognised as a saved profile.
struct ProfileCase {
    const char* text;
    bool profile;
};

class ProfileDetection : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileDetection, GoesByTheFirstLineThatIsNoComment) {
    EXPECT_EQ(LooksLikeProfile(GetParam().text), GetParam().profile) << GetParam().text;
}

// Comments starting with ; or #, blank lines, indentation and CRLF line ends may all come before
// the section header. A header that follows a setting no longer counts, and a text without any
// deciding line is not a profile.
INSTANTIATE_TEST_SUITE_P(Table, ProfileDetection,
                         testing::Values(ProfileCase{"[Nodulex]\nArpTO = 06000000\n", true},
                                         ProfileCase{"; saved\r\n\r\n  [Nodulex]\r\n", true},
                                         ProfileCase{"# settings\nArpTO = 6\n", false},
                                         ProfileCase{"ArpTO = 6\n[Nodulex]\n", false},
                                         ProfileCase{"", false}, ProfileCase{"# only\n", false}));

}  // namespace
}  // namespace nodulex
