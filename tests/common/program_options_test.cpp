// The options that every program answers alike, as data: which word decides, and what is left
// alone for the program's own arguments.
#include "common/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodulex {
namespace {

using Action = StandardOptions::Action;

// One row of the table. The name becomes the suffix of the generated test's name, so it must be
// unique here and hold only letters, digits and underscores.
struct OptionsCase {
    const char* name;
    std::vector<const char*> arguments;
    Action action;
    // Left empty in the rows that expect kRun, kHelp or kVersion, so these also check that no word
    // is reported as unknown.
    const char* unknown = "";
};

class StandardOptionsScan : public ::testing::TestWithParam<OptionsCase> {};

// The rows hold the words after the program's name. The first word that counts as an option
// settles the result: with "--version", "--help", "--bogus" the action is kVersion, and the
// unknown "--bogus" behind it is not reported.
TEST_P(StandardOptionsScan, FindsTheFirstOptionBeforeTheEnd) {
    const OptionsCase& c = GetParam();
    const StandardOptions options = ScanStandardOptions(c.arguments);
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.unknown, c.unknown);
}

// A bare "--" stops the scan, so what follows it is left to the program, while "--bogus" ahead of
// it is still unknown. The lambda at the end replaces gtest's numbered test names with the rows'
// own.
INSTANTIATE_TEST_SUITE_P(
    Programs, StandardOptionsScan,
    ::testing::Values(
        OptionsCase{"None", {}, Action::kRun},
        OptionsCase{"AddressAndPort", {"192.0.2.1", "7651"}, Action::kRun},
        // A port of -1 is a number (65535), and Qt's own options take one dash.
        OptionsCase{
            "SingleDashWordsAreNoOptions", {"-platform", "offscreen", "host", "-1"}, Action::kRun},
        OptionsCase{"Help", {"--help"}, Action::kHelp},
        OptionsCase{"HelpAmongArguments", {"192.0.2.1", "--help", "7651"}, Action::kHelp},
        OptionsCase{"Version", {"--version"}, Action::kVersion},
        OptionsCase{"ShortHelp", {"-h"}, Action::kHelp},
        OptionsCase{"ShortHelpAmongArguments", {"192.0.2.1", "7651", "-h"}, Action::kHelp},
        OptionsCase{"ShortVersion", {"-V"}, Action::kVersion},
        // Only those two letters: others, and words that merely start so, are arguments.
        OptionsCase{"OtherSingleLettersAreNoOptions", {"-v", "-H", "-help", "-Vh"}, Action::kRun},
        OptionsCase{"ShortHelpAfterTheEnd", {"--", "-h"}, Action::kRun},
        OptionsCase{"FirstOptionDecides", {"--version", "--help", "--bogus"}, Action::kVersion},
        OptionsCase{"UnknownOption", {"--verbose"}, Action::kUnknownOption, "--verbose"},
        OptionsCase{"UnknownBeforeHelp", {"--x=1", "--help"}, Action::kUnknownOption, "--x=1"},
        OptionsCase{"OptionWithValueIsUnknown", {"--help=1"}, Action::kUnknownOption, "--help=1"},
        OptionsCase{"TripleDash", {"---"}, Action::kUnknownOption, "---"},
        OptionsCase{"DoubleDashEndsTheOptions", {"--", "--help", "--bogus"}, Action::kRun},
        OptionsCase{"OptionBeforeTheEnd", {"--bogus", "--"}, Action::kUnknownOption, "--bogus"}),
    [](const ::testing::TestParamInfo<OptionsCase>& param) { return param.param.name; });

TEST(StandardOptionsText, NamesTheProgramThePackageAndTheProjectVersion) {
    // The expected version comes from the macro, so a new project version needs no edit here.
    EXPECT_EQ(VersionText("viewnx"),
              std::string("viewnx (Nodulex) ") + NODULEX_PROJECT_VERSION + "\n");
    // The quotes around --x belong to the message passed in; the function adds the colon, the
    // semicolon and the newline.
    EXPECT_EQ(UsageErrorText("cfgnodx", "unknown option \"--x\"", "usage: cfgnodx ADDRESS PORT"),
              "cfgnodx: unknown option \"--x\"; usage: cfgnodx ADDRESS PORT\n");
}

}  // namespace
}  // namespace nodulex
