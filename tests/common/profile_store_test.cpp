/*
 * Checks the profile text form and the files that hold it, from single lines up to the per-user
 * profile. Table-driven tests cover FormatProfile and ParseProfile in memory: round trips,
 * accepted spellings and the line and reason reported for malformed text. The file tests follow
 * one cycle: Open reads the contents, Write and DeleteApplication change them in memory, and Close
 * puts them on disk if they changed. Most of them reopen the file or look at its inode, mode or
 * folder entries to see what reached the disk. The last group sets XDG_CONFIG_HOME and HOME to
 * steer where the user's profile lies.
 */
#include "common/profile_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

using ::nodulex::testing::Bytes;
using ::nodulex::testing::ReadText;
using ::nodulex::testing::ScopedEnv;
using ::nodulex::testing::TempFolder;
using ::nodulex::testing::WriteText;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Views the string's bytes without copying them. The length comes from size(), so zero bytes
// inside the text reach the parser too.
std::optional<ProfileContents> Parse(const std::string& text) {
    return ParseProfile(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Gives 256 bytes, 0x00 to 0xff in order. The counter is an int because a uint8_t would wrap from
// 255 to 0 and the loop would never end.
std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Drops the file type bits and keeps the permission, set-id and sticky bits, so that results
// compare directly with octal modes such as 0640.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Tests compare this number before and after Close: a changed inode means the file was replaced,
// an equal one that it was left in place.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// --- The text form -------------------------------------------------------------------------

TEST(ProfileFormat, WritesSectionsKeysAndLowerCaseHex) {
    // "Interval" is given before "Empty" but is expected after it, so the output follows name
    // order, not the order of the initialiser. Bytes keep their stored order: 0f 00 00 00 becomes
    // "0f000000".
    const ProfileContents contents = {
        {"Nodulex", {{"Interval", Bytes({0x0f, 0, 0, 0})}, {"Empty", {}}}},
        {"Other", {{"K", Bytes({0x00, 0xff, 0xAB})}}},
    };
    // An empty value ends at the equals sign with no blank after it, and an empty line stands
    // between sections but not after the last one.
    EXPECT_EQ(FormatProfile(contents),
              "[Nodulex]\n"
              "Empty =\n"
              "Interval = 0f000000\n"
              "\n"
              "[Other]\n"
              "K = 00ffab\n");
}

TEST(ProfileFormat, EmptyContentsGiveEmptyText) {
    EXPECT_EQ(FormatProfile({}), "");
    EXPECT_EQ(Parse(""), ProfileContents{});
}

// `name` becomes part of the test's name, so within a table it must be unique and consist of
// characters GoogleTest accepts there, such as letters and digits.
struct RoundTripCase {
    const char* name;
    ProfileContents contents;
};

class ProfileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Compares contents rather than text, so it holds whatever layout FormatProfile chooses, as long
// as ParseProfile reads it back. The exact layout is pinned by WritesSectionsKeysAndLowerCaseHex.
TEST_P(ProfileRoundTrip, ParseOfFormatGivesTheSameBytes) {
    const ProfileContents& contents = GetParam().contents;
    EXPECT_EQ(Parse(FormatProfile(contents)), contents);
}

// The cases include what a text form could easily lose: a section without keys, a key without
// bytes, and blanks, a tab, ";" and "#" inside a key. The 5000-byte value becomes one line with
// 10000 hex digits, so line length must not be limited to less than that.
INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileRoundTrip,
    ::testing::Values(
        RoundTripCase{"Empty", {}}, RoundTripCase{"ApplicationWithoutKeys", {{"Nodulex", {}}}},
        RoundTripCase{"EmptyValue", {{"Nodulex", {{"WinPos", {}}}}}},
        RoundTripCase{"ZeroAndFfBytes", {{"Nodulex", {{"K", Bytes({0x00, 0xff, 0x00, 0xff})}}}}},
        RoundTripCase{"EveryByteValue", {{"Nodulex", {{"All", AllByteValues()}}}}},
        RoundTripCase{"SeveralApplications",
                      {{"Nodulex", {{"AutoRun", Bytes({1})}, {"Interval", Bytes({15, 0, 0, 0})}}},
                       {"Viewer", {{"WinPos", Bytes({0, 1, 2})}, {"Empty", {}}}},
                       {"Third", {}}}},
        RoundTripCase{"NamesWithInnerBlanksAndPunctuation",
                      {{"My App", {{"a key;#x", Bytes({7})}, {"tab\tinside", Bytes({8})}}}}},
        RoundTripCase{"LargeValue", {{"Nodulex", {{"Big", std::vector<uint8_t>(5000, 0xa5)}}}}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& param) { return param.param.name; });

// `expected` is compared in full, so a key or section that the parser adds by mistake fails the
// test just as a missing one does.
struct ParseCase {
    const char* name;
    std::string text;
    ProfileContents expected;
};

class ProfileParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProfileParse, ReadsTheExpectedContents) {
    EXPECT_EQ(Parse(GetParam().text), GetParam().expected);
}

// These spellings are accepted on reading though FormatProfile does not write them: upper-case
// hex, CR LF, comments, tabs and repeated names. A repeated section adds its keys to the earlier
// one, while a repeated key takes the later value, so "K = 01" followed by "K = 0203" leaves the
// bytes 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileParse,
    ::testing::Values(
        ParseCase{
            "UpperCaseHex", "[A]\nK = 0F00FFaB\n", {{"A", {{"K", Bytes({0x0f, 0, 0xff, 0xab})}}}}},
        ParseCase{
            "CrLfLineEnds", "[A]\r\nK = 01\r\nL =\r\n", {{"A", {{"K", Bytes({1})}, {"L", {}}}}}},
        ParseCase{"NoFinalLineEnd", "[A]\nK = 01", {{"A", {{"K", Bytes({1})}}}}},
        ParseCase{"CommentsAndBlankLines",
                  "; header\n# another\n\n   \n[A]\n  ; indented\n\t# tab comment\nK = 02\n",
                  {{"A", {{"K", Bytes({2})}}}}},
        ParseCase{"BlanksAroundNamesAndValues",
                  "  [ A ]  \n\t K \t=\t 0a0b \t\n",
                  {{"A", {{"K", Bytes({0x0a, 0x0b})}}}}},
        ParseCase{"NoBlanksAroundEquals", "[A]\nK=ff\n", {{"A", {{"K", Bytes({0xff})}}}}},
        ParseCase{"EmptyValueWithTrailingBlanks", "[A]\nK =   \n", {{"A", {{"K", {}}}}}},
        ParseCase{
            "LaterDuplicateKeyWins", "[A]\nK = 01\nK = 0203\n", {{"A", {{"K", Bytes({2, 3})}}}}},
        ParseCase{"RepeatedSectionMerges",
                  "[A]\nK = 01\n[B]\nX = 09\n[A]\nL = 02\n",
                  {{"A", {{"K", Bytes({1})}, {"L", Bytes({2})}}}, {"B", {{"X", Bytes({9})}}}}},
        ParseCase{"KeysAreCaseSensitive",
                  "[A]\nk = 01\nK = 02\n",
                  {{"A", {{"k", Bytes({1})}, {"K", Bytes({2})}}}}},
        ParseCase{
            "SemicolonInsideKeyIsNoComment", "[A]\nK;x = 01\n", {{"A", {{"K;x", Bytes({1})}}}}}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return param.param.name; });

struct MalformedCase {
    const char* name;
    std::string text;
    std::size_t line;    // the first bad line, counted from 1
    std::string reason;  // what the error says is wrong with it
};

class ProfileMalformed : public ::testing::TestWithParam<MalformedCase> {};

// The text is parsed twice, without and with an error object, because the error argument is
// optional and must not affect the result. A systemError of 0 marks a fault in the text, as
// opposed to a file that could not be read.
TEST_P(ProfileMalformed, DoesNotParseAndNamesTheFirstBadLine) {
    const MalformedCase& c = GetParam();
    EXPECT_EQ(Parse(c.text), std::nullopt);
    ProfileError error;
    EXPECT_EQ(
        ParseProfile(std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()),
                     &error),
        std::nullopt);
    EXPECT_EQ(error.systemError, 0);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.reason, c.reason);
}

// The reasons are compared word for word, so rewording a message in the parser means changing this
// table as well. The length 11 in NulByteInValue is needed because a string built from the literal
// alone would stop at the zero byte: 4 characters for the section line, 4 for "K = ", then "0",
// the zero byte and the line end.
INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileMalformed,
    ::testing::Values(
        MalformedCase{"KeyBeforeAnySection", "K = 01\n[A]\n", 1,
                      "key \"K\" before the first [section]"},
        MalformedCase{"LineWithoutEquals", "[A]\nK 01\n", 2,
                      "no \"=\": neither a [section], a comment nor a key = value line"},
        MalformedCase{"OddLengthValue", "[A]\nK = 012\n", 2,
                      "value of \"K\": odd number of hex digits (3)"},
        MalformedCase{"NonHexValue", "[A]\nK = 0g\n", 2,
                      "value of \"K\": \"g\" is not a hex digit"},
        MalformedCase{"SpaceInsideValue", "[A]\nK = 01 02\n", 2,
                      "value of \"K\": \" \" is not a hex digit"},
        MalformedCase{"PrefixedHex", "[A]\nK = 0x01\n", 2,
                      "value of \"K\": \"x\" is not a hex digit"},
        MalformedCase{"EmptyKey", "[A]\n = 01\n", 2, "empty key name"},
        MalformedCase{"EmptyApplication", "[]\nK = 01\n", 1, "empty section name"},
        MalformedCase{"BlankApplication", "[  ]\nK = 01\n", 1, "empty section name"},
        MalformedCase{"UnclosedSection", "[A\nK = 01\n", 1, "a section line must end in \"]\""},
        MalformedCase{"TextAfterSection", "[A] x\nK = 01\n", 1, "a section line must end in \"]\""},
        MalformedCase{"BracketInsideSection", "[A]B]\nK = 01\n", 1,
                      "section name \"A]B\" holds \"[\" or \"]\""},
        MalformedCase{"BadLineAfterGoodOnes", "[A]\nK = 01\nL = 02\ngarbage\n", 4,
                      "no \"=\": neither a [section], a comment nor a key = value line"},
        MalformedCase{"NulByteInValue", std::string("[A]\nK = 0\0\n", 11), 2,
                      "value of \"K\": \"\\x00\" is not a hex digit"},
        // Blank, comment and CR LF lines count; the first of two bad lines is named.
        MalformedCase{"CountsEveryKindOfLine",
                      "; settings\r\n\r\n[Nodulex]\r\n# t\r\nInterval = 0f000\r\nK = zz\r\n", 5,
                      "value of \"Interval\": odd number of hex digits (5)"},
        MalformedCase{"LastLineWithoutLineEnd", "[A]\nK = 01\nL = 1", 3,
                      "value of \"L\": odd number of hex digits (1)"},
        // A name in the message stays short and on one line, whatever the file holds.
        MalformedCase{"LongOrUnprintableKeyIsShownCut",
                      "[A]\n" + std::string(50, 'k') + "\x01 = 1\n", 2,
                      "value of \"" + std::string(40, 'k') + "...\": odd number of hex digits (1)"},
        MalformedCase{"CarriageReturnInsideKey", "[A]\nK\rX = 1\n", 2,
                      "value of \"K\\x0dX\": odd number of hex digits (1)"}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

// --- Profile files -------------------------------------------------------------------------

TEST(ProfileFile, AbsentFileOpensEmptyAndIsNotCreatedWithoutWrites) {
    // An absent file counts as an empty profile, not as an error. Close then succeeds but has
    // nothing to save, so merely looking up a setting leaves no file behind.
    TempFolder folder;
    const std::string file = folder.File("absent.ini");
    std::optional<Profile> profile = Profile::Open(file);
    ASSERT_TRUE(profile.has_value());
    EXPECT_TRUE(profile->contents().empty());
    EXPECT_EQ(profile->QuerySize("Nodulex", "Interval"), std::nullopt);
    EXPECT_TRUE(profile->Close());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ProfileFile, MalformedFileDoesNotOpenAndItsBadLineIsDescribed) {
    // The value has three digits, which cannot form whole bytes. The error holds the line and the
    // reason, and DescribeProfileError adds the file name it is given.
    TempFolder folder;
    const std::string file = folder.File("bad.ini");
    WriteText(file, "[Nodulex]\nInterval = 0f0\n");
    EXPECT_EQ(Profile::Open(file), std::nullopt);
    ProfileError error;
    EXPECT_EQ(Profile::Open(file, &error), std::nullopt);
    EXPECT_EQ(DescribeProfileError(file, error),
              file + " line 2: value of \"Interval\": odd number of hex digits (3)");
}

TEST(ProfileFile, UnreadableFileDoesNotOpenAndSaysWhy) {
    TempFolder folder;
    // A folder in the profile's place cannot be read as a file (chmod 000 would not stop root).
    std::filesystem::create_directory(folder.path() / "folder.ini");
    EXPECT_EQ(Profile::Open(folder.File("folder.ini")), std::nullopt);
    ProfileError error;
    EXPECT_EQ(Profile::Open(folder.File("folder.ini"), &error), std::nullopt);
    // The system error selects the other form of message: the name and the system's text, with no
    // line number. The name passed here is the short one, so the description repeats what the
    // caller passes, not the path that was opened.
    EXPECT_EQ(error.systemError, EISDIR);
    EXPECT_EQ(DescribeProfileError("folder.ini", error), "folder.ini: Is a directory");
}

TEST(ProfileFile, WrittenBytesComeBackExactly) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    {
        // The inner block ends the writer before the file is opened again, so the values checked
        // below come from the disk and not from this object.
        std::optional<Profile> profile = Profile::Open(file);
        ASSERT_TRUE(profile);
        EXPECT_TRUE(profile->Write("Nodulex", "All", AllByteValues()));
        EXPECT_TRUE(profile->Write("Nodulex", "Empty", {}));
        EXPECT_TRUE(profile->Write("Other", "Zero", Bytes({0, 0, 0})));
        EXPECT_TRUE(profile->Close());
    }
    std::optional<Profile> reopened = Profile::Open(file);
    ASSERT_TRUE(reopened);
    const ProfileContents expected = {
        {"Nodulex", {{"All", AllByteValues()}, {"Empty", {}}}},
        {"Other", {{"Zero", Bytes({0, 0, 0})}}},
    };
    EXPECT_EQ(reopened->contents(), expected);
    // A stored empty value has size 0, while an absent key gives nullopt. Callers need this
    // difference to tell "set to nothing" from "never set".
    EXPECT_EQ(reopened->QuerySize("Nodulex", "All"), 256u);
    EXPECT_EQ(reopened->QuerySize("Nodulex", "Empty"), 0u);
    // Ties the file to the text form: Close writes exactly what FormatProfile gives, byte for
    // byte.
    EXPECT_EQ(ReadText(file), FormatProfile(expected));
}

TEST(ProfileFile, ShortStoredValueLeavesTheBufferTail) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    WriteText(file, "[Nodulex]\nShort = 0102\nEmpty =\n");
    std::optional<Profile> profile = Profile::Open(file);
    ASSERT_TRUE(profile);

    // The buffer starts with recognisable bytes. Two are replaced by the stored value and 0xcc and
    // 0xdd must survive, so a caller can fill the buffer with defaults and must use the returned
    // count to know how much was read.
    std::vector<uint8_t> buffer = Bytes({0xaa, 0xbb, 0xcc, 0xdd});
    EXPECT_EQ(profile->QueryData("Nodulex", "Short", buffer), 2u);
    EXPECT_THAT(buffer, ElementsAre(0x01, 0x02, 0xcc, 0xdd));

    buffer = Bytes({0xaa, 0xbb});
    EXPECT_EQ(profile->QueryData("Nodulex", "Empty", buffer), 0u);
    EXPECT_THAT(buffer, ElementsAre(0xaa, 0xbb));
}

TEST(ProfileFile, QueryDataCopiesAtMostTheBufferSize) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    WriteText(file, "[Nodulex]\nLong = 0102030405\n");
    std::optional<Profile> profile = Profile::Open(file);
    ASSERT_TRUE(profile);
    std::vector<uint8_t> buffer(3, 0);
    // The result is the number of bytes copied, 3 of 5, not the stored length. QuerySize below
    // still gives 5, which is how a caller can notice that the value was cut.
    EXPECT_EQ(profile->QueryData("Nodulex", "Long", buffer), 3u);
    EXPECT_THAT(buffer, ElementsAre(1, 2, 3));
    EXPECT_EQ(profile->QuerySize("Nodulex", "Long"), 5u);
}

TEST(ProfileFile, MissingKeyOrApplicationLeavesTheBuffer) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    WriteText(file, "[Nodulex]\nK = 01\n");
    std::optional<Profile> profile = Profile::Open(file);
    ASSERT_TRUE(profile);
    // The single byte 9 stands for a caller's default. A missing key and a missing application
    // both give nullopt and must leave it alone.
    std::vector<uint8_t> buffer = Bytes({9});
    EXPECT_EQ(profile->QueryData("Nodulex", "Other", buffer), std::nullopt);
    EXPECT_EQ(profile->QueryData("Other", "K", buffer), std::nullopt);
    EXPECT_EQ(profile->QuerySize("Other", "K"), std::nullopt);
    EXPECT_THAT(buffer, ElementsAre(9));
}

struct BadNameCase {
    const char* name;
    std::string value;
};

class ProfileBadName : public ::testing::TestWithParam<BadNameCase> {};

// Tries the name in both positions, since sections and keys obey the same rules. A rejected write
// must not leave an empty section behind or count as a change, so Close creates no file.
TEST_P(ProfileBadName, WriteRejectsItAsKeyAndAsApplication) {
    TempFolder folder;
    std::optional<Profile> profile = Profile::Open(folder.File("p.ini"));
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->Write("Nodulex", GetParam().value, Bytes({1})));
    EXPECT_FALSE(profile->Write(GetParam().value, "Key", Bytes({1})));
    EXPECT_TRUE(profile->contents().empty());
    EXPECT_TRUE(profile->Close());
    EXPECT_TRUE(folder.Entries().empty());
}

// Each name would be lost or misread in the text form: a line end would split the line, outer
// blanks are trimmed on reading, and a leading ";" or "#" would turn the key into a comment. Inner
// blanks and inner semicolons are allowed, as the round-trip cases show.
INSTANTIATE_TEST_SUITE_P(
    Profile, ProfileBadName,
    ::testing::Values(BadNameCase{"Empty", ""}, BadNameCase{"Equals", "a=b"},
                      BadNameCase{"OpeningBracket", "a[b"}, BadNameCase{"ClosingBracket", "a]b"},
                      BadNameCase{"StartsWithBracket", "[a"}, BadNameCase{"Cr", "a\rb"},
                      BadNameCase{"Lf", "a\nb"}, BadNameCase{"LeadingBlank", " a"},
                      BadNameCase{"TrailingBlank", "a "}, BadNameCase{"LeadingTab", "\ta"},
                      BadNameCase{"TrailingCr", "a\r"}, BadNameCase{"StartsWithSemicolon", ";a"},
                      BadNameCase{"StartsWithHash", "#a"}),
    [](const ::testing::TestParamInfo<BadNameCase>& param) { return param.param.name; });

// Both applications hold the same key, so a deletion that went by key name would show. Deleting an
// application that does not exist has no effect and reports nothing.
TEST(ProfileFile, DeleteApplicationRemovesOnlyThatApplication) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    WriteText(file, "[A]\nK = 01\n[B]\nK = 02\n");
    {
        std::optional<Profile> profile = Profile::Open(file);
        ASSERT_TRUE(profile);
        profile->DeleteApplication("A");
        profile->DeleteApplication("Absent");
        EXPECT_EQ(profile->QuerySize("A", "K"), std::nullopt);
        EXPECT_TRUE(profile->Close());
    }
    std::optional<Profile> reopened = Profile::Open(file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->contents(), (ProfileContents{{"B", {{"K", Bytes({2})}}}}));
}

TEST(ProfileFile, CloseReplacesTheFileAndLeavesNoTemporaryFile) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    WriteText(file,
              "; kept keys\n[Nodulex]\nWinPos = 0a0b\nInterval = 0f000000\n[Viewer]\nX = 01\n");
    // Taken before the profile is opened, for the comparison after Close.
    const ino_t before = InodeOf(file);
    {
        std::optional<Profile> profile = Profile::Open(file);
        ASSERT_TRUE(profile);
        // Changes one key of several. The whole file is written anew from memory, so WinPos and
        // the Viewer section survive only because Open loaded them.
        EXPECT_TRUE(profile->Write("Nodulex", "Interval", Bytes({0x1e, 0, 0, 0})));
        EXPECT_TRUE(profile->Close());
    }
    // The folder must hold the profile and nothing else; a temporary file left beside it would
    // appear as a second entry.
    EXPECT_THAT(folder.Entries(), ElementsAre("p.ini"));
    EXPECT_NE(InodeOf(file), before);  // a new file renamed over the old one, not rewritten
    std::optional<Profile> reopened = Profile::Open(file);
    ASSERT_TRUE(reopened);
    const ProfileContents expected = {
        {"Nodulex", {{"WinPos", Bytes({0x0a, 0x0b})}, {"Interval", Bytes({0x1e, 0, 0, 0})}}},
        {"Viewer", {{"X", Bytes({1})}}},
    };
    EXPECT_EQ(reopened->contents(), expected);
}

TEST(ProfileFile, CloseWithoutChangesDoesNotRewrite) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    // The comment is not part of the parsed contents and would be lost if the file were formatted
    // again, so the unchanged text also proves that no rewrite took place.
    const std::string text = "; operator's comment\n[Nodulex]\nK = 01\n";
    WriteText(file, text);
    const ino_t before = InodeOf(file);
    std::optional<Profile> profile = Profile::Open(file);
    ASSERT_TRUE(profile);
    // Whether there is anything to save depends on the bytes, not on Write having been called:
    // equal bytes do not count as a change.
    EXPECT_TRUE(profile->Write("Nodulex", "K", Bytes({1})));  // the same bytes again
    EXPECT_TRUE(profile->Close());
    EXPECT_EQ(InodeOf(file), before);
    EXPECT_EQ(ReadText(file), text);
}

TEST(ProfileFile, FailedCloseRemovesTheTemporaryFileAndKeepsTheTarget) {
    TempFolder folder;
    const std::string file = folder.File("p.ini");
    // The profile is opened before the obstacle exists, because Open would fail on a folder, as
    // the unreadable case shows.
    std::optional<Profile> profile = Profile::Open(file);  // absent: opens empty
    ASSERT_TRUE(profile);
    // A non-empty folder now stands where the file goes, so the rename cannot succeed.
    std::filesystem::create_directory(file);
    WriteText(folder.File("p.ini/inside"), "x");
    // Write changes only memory and so succeeds even here. Errors on disk surface in Close, whose
    // result callers must check.
    EXPECT_TRUE(profile->Write("Nodulex", "K", Bytes({1})));
    EXPECT_FALSE(profile->Close());
    EXPECT_THAT(folder.Entries(), ElementsAre("p.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(ProfileFile, CloseFailsWhenTheFolderIsMissing) {
    TempFolder folder;
    // A missing parent folder reads like a missing file, so Open succeeds with empty contents.
    // Close does not create the folder and fails; creating folders is left to
    // WriteUserProfileData.
    std::optional<Profile> profile = Profile::Open(folder.File("missing/p.ini"));
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->Write("Nodulex", "K", Bytes({1})));
    EXPECT_FALSE(profile->Close());
    EXPECT_TRUE(folder.Entries().empty());
}

// A new profile gets 0666 less the umask, as the daemon's reports do (a service's umask 0027
// keeps it from other users); an existing one keeps its mode whatever the umask.
TEST(ProfileFile, ExistingFileKeepsItsModeAndNewFileFollowsTheUmask) {
    // `fresh` is the mode expected for a new file under `umask`: 0666 with the umask's bits
    // cleared, so 027 gives 0640 and 077 gives 0600.
    struct Case {
        mode_t umask;
        mode_t fresh;
    };
    for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}}) {
        SCOPED_TRACE(c.umask);
        TempFolder folder;
        const std::string existing = folder.File("existing.ini");
        WriteText(existing, "[A]\nK = 01\n");
        // Set explicitly, since the mode WriteText leaves depends on the umask of the test run.
        // Each umask in the table clears the group write bit of 0664, so a replacement file made
        // without restoring the mode would be noticed.
        ASSERT_EQ(::chmod(existing.c_str(), 0664), 0);
        const std::string fresh = folder.File("fresh.ini");
        // The umask applies to the whole process, so the earlier value is kept here and put back
        // after the loop, before later tests create files.
        const mode_t before = ::umask(c.umask);
        for (const std::string& file : {existing, fresh}) {
            std::optional<Profile> profile = Profile::Open(file);
            ASSERT_TRUE(profile);
            EXPECT_TRUE(profile->Write("A", "K", Bytes({2})));
            EXPECT_TRUE(profile->Close());
        }
        ::umask(before);
        EXPECT_EQ(ModeOf(existing), 0664u);
        EXPECT_EQ(ModeOf(fresh), c.fresh);
    }
}

// --- The per-user profile ------------------------------------------------------------------

TEST(ProfileUser, PathFollowsAnAbsoluteXdgConfigHome) {
    // HOME is set as well to show that XDG_CONFIG_HOME takes precedence when both would give a
    // path. ScopedEnv restores the real environment at the end of the test.
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg/base");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(UserProfilePath(), "/cfg/base/nodulex/user.ini");
}

TEST(ProfileUser, PathFallsBackToHomeForUnsetOrRelativeXdgConfigHome) {
    ScopedEnv home("HOME", "/home/someone");
    {
        // Each value has its own block, so the variable is restored before the next one is set.
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(UserProfilePath(), "/home/someone/.config/nodulex/user.ini");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
        EXPECT_EQ(UserProfilePath(), "/home/someone/.config/nodulex/user.ini");
    }
    {
        // Set but empty is treated like unset; used as it stands, it would give the path
        // "/nodulex/user.ini" at the root.
        ScopedEnv config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(UserProfilePath(), "/home/someone/.config/nodulex/user.ini");
    }
}

TEST(ProfileUser, PathWithoutHomeUsesThePasswordDatabase) {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // The home folder depends on the account running the test, so only the fixed ending and the
    // leading slash, which makes the path absolute, can be checked.
    const std::string path = UserProfilePath();
    EXPECT_THAT(path, ::testing::EndsWith("/.config/nodulex/user.ini"));
    EXPECT_EQ(path.front(), '/');
}

TEST(ProfileUser, WriteCreatesPrivateFoldersAndKeepsOtherKeys) {
    TempFolder folder;
    // This folder does not exist yet, so the first write has to create both it and "nodulex"
    // inside it, each open to the owner alone.
    const std::string base = folder.File("config");
    ScopedEnv config("XDG_CONFIG_HOME", base);
    EXPECT_TRUE(WriteUserProfileData("Nodulex", "WinPos", Bytes({0, 0xff, 7})));
    // A separate call that goes through the file again: it must load what the first call saved, or
    // WinPos would vanish. It also shows that an empty value can be stored.
    EXPECT_TRUE(WriteUserProfileData("Nodulex", "Other", {}));
    EXPECT_EQ(ModeOf(base), 0700u);
    EXPECT_EQ(ModeOf(base + "/nodulex"), 0700u);
    std::optional<Profile> profile = Profile::Open(base + "/nodulex/user.ini");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->contents(),
              (ProfileContents{{"Nodulex", {{"WinPos", Bytes({0, 0xff, 7})}, {"Other", {}}}}}));
}

TEST(ProfileUser, WriteFailsWhenTheProfileDoesNotParse) {
    TempFolder folder;
    ScopedEnv config("XDG_CONFIG_HOME", folder.path().string());
    std::filesystem::create_directory(folder.path() / "nodulex");
    WriteText(folder.File("nodulex/user.ini"), "not a profile\n");
    // Going on with empty contents would replace the user's file with this single key, so a
    // profile that does not parse stops the write and keeps its text.
    EXPECT_FALSE(WriteUserProfileData("Nodulex", "WinPos", Bytes({1})));
    EXPECT_EQ(ReadText(folder.File("nodulex/user.ini")), "not a profile\n");
}

}  // namespace
}  // namespace nodulex
