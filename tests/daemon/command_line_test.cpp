// The daemon's command line as data: which options it takes and what they leave for the ports.
#include "daemon/command_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodulex {
namespace {

using Action = CommandLine::Action;

// Defined before the table below, which keeps pointers into them.
const std::string kMaxKeptText = std::to_string(kMaxKeptLogs);
const std::string kOverMaxKeptText = std::to_string(kMaxKeptLogs + 1);
const std::string kMaxWindowText = std::to_string(kMaxProbeWindow);
const std::string kOverMaxWindowText = std::to_string(kMaxProbeWindow + 1);
const std::string kMaxRateText = std::to_string(kMaxProbeRate);
const std::string kOverMaxRateText = std::to_string(kMaxProbeRate + 1);

struct CommandLineCase {
    const char* name;
    std::vector<const char*> arguments;
    Action action;
    const char* listen;  // the address the ports get, dotted; nullptr: every address
    int keepLogs = kKeepAllLogs;
    int window = kDefaultProbeWindow;
    int rate = kDefaultProbeRate;
};

class CommandLineParse : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineParse, GivesTheActionAndTheOptions) {
    const CommandLineCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << line.error;
    EXPECT_EQ(line.error.empty(), c.action != Action::kUsageError);
    if (c.action == Action::kRun) {
        EXPECT_EQ(line.options.listenAddress, c.listen == nullptr ? 0u : inet_addr(c.listen));
        EXPECT_EQ(line.options.keepLogs, c.keepLogs);
        EXPECT_EQ(line.options.pacing.window, c.window);
        EXPECT_EQ(line.options.pacing.rate, c.rate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, CommandLineParse,
    ::testing::Values(
        CommandLineCase{"None", {}, Action::kRun, nullptr},
        CommandLineCase{"ListenAsTwoWords", {"--listen", "10.77.0.2"}, Action::kRun, "10.77.0.2"},
        CommandLineCase{"ListenWithEquals", {"--listen=192.0.2.10"}, Action::kRun, "192.0.2.10"},
        CommandLineCase{"LastListenCounts",
                        {"--listen", "10.0.0.1", "--listen=10.0.0.2"},
                        Action::kRun,
                        "10.0.0.2"},
        CommandLineCase{"WordsThatAreNoOptionsArePassedOver",
                        {"scan", "-l", "x", "--listen", "127.0.0.1"},
                        Action::kRun,
                        "127.0.0.1"},
        CommandLineCase{"DoubleDashEndsTheOptions", {"--", "--bogus"}, Action::kRun, nullptr},
        CommandLineCase{"Help", {"--help", "--bogus"}, Action::kHelp, nullptr},
        CommandLineCase{"Version", {"--version", "--bogus"}, Action::kVersion, nullptr},
        CommandLineCase{
            "VersionAfterOptions", {"--keep-logs", "3", "--version"}, Action::kVersion, nullptr},
        CommandLineCase{"ListenWithoutAddress", {"--listen"}, Action::kUsageError, nullptr},
        CommandLineCase{"ListenWithEmptyAddress", {"--listen="}, Action::kUsageError, nullptr},
        CommandLineCase{"ShorthandAddress", {"--listen", "127.1"}, Action::kUsageError, nullptr},
        CommandLineCase{"HexAddress", {"--listen", "0x7f.0.0.1"}, Action::kUsageError, nullptr},
        CommandLineCase{"HostName", {"--listen", "localhost"}, Action::kUsageError, nullptr},
        CommandLineCase{"Ipv6Address", {"--listen", "::1"}, Action::kUsageError, nullptr},
        CommandLineCase{"OptionGluedToListen", {"--listener"}, Action::kUsageError, nullptr},
        CommandLineCase{"UnknownOption", {"--verbose"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsAsTwoWords", {"--keep-logs", "672"}, Action::kRun, nullptr, 672},
        CommandLineCase{"KeepLogsWithEquals", {"--keep-logs=1"}, Action::kRun, nullptr, 1},
        CommandLineCase{"KeepLogsAtItsMaximum",
                        {"--keep-logs", kMaxKeptText.c_str()},
                        Action::kRun,
                        nullptr,
                        kMaxKeptLogs},
        CommandLineCase{"KeepLogsAndListen",
                        {"--keep-logs=3", "--listen", "10.0.0.1", "--keep-logs", "5"},
                        Action::kRun,
                        "10.0.0.1",
                        5},
        CommandLineCase{"KeepLogsWithoutNumber", {"--keep-logs"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsEmpty", {"--keep-logs="}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsZero", {"--keep-logs", "0"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsNegative", {"--keep-logs=-3"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsSigned", {"--keep-logs", "+3"}, Action::kUsageError, nullptr},
        CommandLineCase{
            "KeepLogsNotDecimal", {"--keep-logs", "0x10"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsWithSpace", {"--keep-logs", " 7"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsWithUnit", {"--keep-logs", "7d"}, Action::kUsageError, nullptr},
        CommandLineCase{"KeepLogsOverTheMaximum",
                        {"--keep-logs", kOverMaxKeptText.c_str()},
                        Action::kUsageError,
                        nullptr},
        CommandLineCase{"KeepLogsThatWouldWrap",
                        {"--keep-logs", "99999999999999999999999"},
                        Action::kUsageError,
                        nullptr},
        CommandLineCase{"OptionGluedToKeepLogs", {"--keep-logs3"}, Action::kUsageError, nullptr},
        CommandLineCase{"WindowAndRate",
                        {"--window", "256", "--rate=20000"},
                        Action::kRun,
                        nullptr,
                        kKeepAllLogs,
                        256,
                        20000},
        CommandLineCase{"WindowOfOne", {"--window=1"}, Action::kRun, nullptr, kKeepAllLogs, 1},
        CommandLineCase{"WindowAtItsMaximum",
                        {"--window", kMaxWindowText.c_str()},
                        Action::kRun,
                        nullptr,
                        kKeepAllLogs,
                        kMaxProbeWindow},
        CommandLineCase{"RateAtItsBounds",
                        {"--rate", "1", "--keep-logs", "9", "--rate", kMaxRateText.c_str()},
                        Action::kRun,
                        nullptr,
                        9,
                        kDefaultProbeWindow,
                        kMaxProbeRate},
        CommandLineCase{"WindowZero", {"--window", "0"}, Action::kUsageError, nullptr},
        CommandLineCase{"WindowOverTheMaximum",
                        {"--window", kOverMaxWindowText.c_str()},
                        Action::kUsageError,
                        nullptr},
        CommandLineCase{"WindowWithoutNumber", {"--window"}, Action::kUsageError, nullptr},
        CommandLineCase{"WindowNegative", {"--window=-4"}, Action::kUsageError, nullptr},
        CommandLineCase{"OptionGluedToWindow", {"--window8"}, Action::kUsageError, nullptr},
        CommandLineCase{"RateZero", {"--rate=0"}, Action::kUsageError, nullptr},
        CommandLineCase{"RateOverTheMaximum",
                        {"--rate", kOverMaxRateText.c_str()},
                        Action::kUsageError,
                        nullptr},
        CommandLineCase{"RateWithExponent", {"--rate", "2e4"}, Action::kUsageError, nullptr},
        CommandLineCase{"RateEmpty", {"--rate="}, Action::kUsageError, nullptr},
        CommandLineCase{
            "RateWithoutNumber", {"--window", "8", "--rate"}, Action::kUsageError, nullptr}),
    [](const ::testing::TestParamInfo<CommandLineCase>& param) { return param.param.name; });

TEST(CommandLine, NumberErrorsNameTheOptionAndItsBounds) {
    EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"--window", "2000"}).error,
              "--window: \"2000\" is not a whole number from 1 to 1024");
    EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"--rate"}).error,
              "--rate needs a number of probes per second");
    EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"--keep-logs", "x"}).error,
              "--keep-logs: \"x\" is not a whole number from 1 to 1000000");
    const std::string help = HelpText();
    EXPECT_NE(help.find("--window N"), std::string::npos);
    EXPECT_NE(help.find("--rate PPS"), std::string::npos);
    EXPECT_NE(UsageLine().find("[--window N] [--rate PPS]"), std::string::npos);
}

}  // namespace
}  // namespace nodulex
