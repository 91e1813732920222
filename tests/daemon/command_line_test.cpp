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
        CommandLineCase{"WordsThatAreNoOptionsAreRefused",
                        {"--listen", "127.0.0.1", "scan"},
                        Action::kUsageError,
                        nullptr},
        CommandLineCase{
            "DoubleDashEndsTheOptions", {"--keep-logs", "3", "--"}, Action::kRun, nullptr, 3},
        CommandLineCase{"NothingAfterDoubleDash", {"--", "--bogus"}, Action::kUsageError, nullptr},
        CommandLineCase{
            "ArgumentThatIsNoOption", {"an-old-argument"}, Action::kUsageError, nullptr},
        CommandLineCase{"SingleDashOption", {"-x"}, Action::kUsageError, nullptr},
        CommandLineCase{"ShortHelp", {"-h", "--bogus"}, Action::kHelp, nullptr},
        CommandLineCase{"ShortVersion", {"--listen", "127.0.0.1", "-V"}, Action::kVersion, nullptr},
        CommandLineCase{"ArgumentBeforeHelp", {"start", "-h"}, Action::kUsageError, nullptr},
        CommandLineCase{"SettingsWithoutFile", {"--settings"}, Action::kUsageError, nullptr},
        CommandLineCase{"SettingsEmpty", {"--settings="}, Action::kUsageError, nullptr},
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

TEST(CommandLine, SettingsFileIsTakenAsGiven) {
    const char* const twoWords[] = {"--settings", "/etc/nodulex/nodulexd.conf"};
    EXPECT_EQ(ParseCommandLine(twoWords).options.settingsFile, "/etc/nodulex/nodulexd.conf");
    const char* const equals[] = {"--settings=my settings.conf"};
    EXPECT_EQ(ParseCommandLine(equals).options.settingsFile, "my settings.conf");
    EXPECT_EQ(ParseCommandLine({}).options.settingsFile, "");
}

TEST(CommandLine, WatchIsOffUnlessAskedForAndNeedsTheHistory) {
    EXPECT_FALSE(ParseCommandLine(std::vector<const char*>{}).options.watch);
    const std::vector<const char*> watch = {"--watch", "--site", "lab"};
    const CommandLine on = ParseCommandLine(watch);
    EXPECT_EQ(on.action, Action::kRun);
    EXPECT_TRUE(on.options.watch);
    const std::vector<const char*> withoutHistory = {"--database", "none", "--watch"};
    const CommandLine refused = ParseCommandLine(withoutHistory);
    EXPECT_EQ(refused.action, Action::kUsageError);
    EXPECT_EQ(refused.error, "--watch needs the inventory database (--database none turns it off)");
    const std::vector<const char*> withValue = {"--watch=yes"};
    EXPECT_EQ(ParseCommandLine(withValue).error, "unknown option \"--watch=yes\"");
}

TEST(CommandLine, MdnsIsOnUnlessTurnedOffAndItsWaitIsBounded) {
    const CommandLine plain = ParseCommandLine(std::vector<const char*>{});
    EXPECT_TRUE(plain.options.mdns.enabled);
    EXPECT_EQ(plain.options.mdns.wait, kDefaultMdnsWait);
    const CommandLine off =
        ParseCommandLine(std::vector<const char*>{"--no-mdns", "--mdns-wait=1000"});
    EXPECT_EQ(off.action, Action::kRun);
    EXPECT_FALSE(off.options.mdns.enabled);
    EXPECT_EQ(off.options.mdns.wait, std::chrono::milliseconds(1000));
    for (const char* wrong : {"0", "10001", "x", "-5"}) {
        EXPECT_EQ(
            ParseCommandLine(std::vector<const char*>{"--mdns-wait", wrong}).error,
            std::string("--mdns-wait: \"") + wrong + "\" is not a whole number from 1 to 10000");
    }
    EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"--no-mdns=yes"}).error,
              "unknown option \"--no-mdns=yes\"");
}

TEST(CommandLine, Ipv6NeighboursAreAskedUnlessTurnedOff) {
    EXPECT_TRUE(ParseCommandLine(std::vector<const char*>{}).options.ipv6);
    const CommandLine off = ParseCommandLine(std::vector<const char*>{"--no-ipv6", "--watch"});
    EXPECT_EQ(off.action, Action::kRun);
    EXPECT_FALSE(off.options.ipv6);
    EXPECT_TRUE(off.options.watch);
    EXPECT_EQ(ParseCommandLine(std::vector<const char*>{"--no-ipv6=1"}).error,
              "unknown option \"--no-ipv6=1\"");
}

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

struct HistoryCase {
    const char* name;
    std::vector<const char*> arguments;
    Action action;
    HistoryOptions history;  // what a run gets
};

history::StoreLocation File(const char* path) {
    return {history::StoreLocation::Kind::kSqliteFile, path};
}

history::StoreLocation Postgres(const char* conninfo) {
    return {history::StoreLocation::Kind::kPostgres, conninfo};
}

HistoryOptions With(void (*change)(HistoryOptions&)) {
    HistoryOptions options;
    change(options);
    return options;
}

class HistoryOptionsParse : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryOptionsParse, GivesTheHistoryItsOptions) {
    const HistoryCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << line.error;
    if (c.action == Action::kRun) {
        const HistoryOptions& h = line.options.history;
        EXPECT_EQ(h.database, c.history.database);
        EXPECT_EQ(h.site, c.history.site);
        EXPECT_EQ(h.keepDays, c.history.keepDays);
        EXPECT_EQ(h.goneAfter, c.history.goneAfter);
        EXPECT_EQ(h.onChange, c.history.onChange);
    }
}

const std::string kMaxDaysText = std::to_string(kMaxKeepDays);
const std::string kOverMaxDaysText = std::to_string(kMaxKeepDays + 1);
const std::string kLongSite(kMaxSiteLength, 's');
const std::string kOverLongSite(kMaxSiteLength + 1, 's');

INSTANTIATE_TEST_SUITE_P(
    Daemon, HistoryOptionsParse,
    ::testing::Values(
        HistoryCase{"Defaults", {}, Action::kRun, {}},
        HistoryCase{"Database",
                    {"--database", "/var/lib/x/inventory.db"},
                    Action::kRun,
                    With([](HistoryOptions& h) { h.database = File("/var/lib/x/inventory.db"); })},
        HistoryCase{"NoDatabase", {"--database=none"}, Action::kRun, With([](HistoryOptions& h) {
                        h.database.reset();
                    })},
        HistoryCase{"PostgresUrl",
                    {"--database", "postgresql://nodulex_writer@db1:5432/nodulex"},
                    Action::kRun,
                    With([](HistoryOptions& h) {
                        h.database = Postgres("postgresql://nodulex_writer@db1:5432/nodulex");
                    })},
        HistoryCase{"PostgresConnectionString",
                    {"--database=host=/run/pg dbname=nodulex sslmode=verify-full"},
                    Action::kRun,
                    With([](HistoryOptions& h) {
                        h.database = Postgres("host=/run/pg dbname=nodulex sslmode=verify-full");
                    })},
        HistoryCase{"FileWithAnEqualsSign",
                    {"--database", "./dbname=x.db"},
                    Action::kRun,
                    With([](HistoryOptions& h) { h.database = File("./dbname=x.db"); })},
        HistoryCase{"ConnectionStringThatDoesNotParse",
                    {"--database", "host=db1 dbnam=nodulex"},
                    Action::kUsageError,
                    {}},
        HistoryCase{"DatabaseWithoutName", {"--database="}, Action::kUsageError, {}},
        HistoryCase{"DatabaseMissing", {"--database"}, Action::kUsageError, {}},
        HistoryCase{"Site", {"--site", "Head office 2"}, Action::kRun, With([](HistoryOptions& h) {
                        h.site = "Head office 2";
                    })},
        HistoryCase{"SiteAtItsLongest",
                    {"--site", kLongSite.c_str()},
                    Action::kRun,
                    With([](HistoryOptions& h) { h.site = kLongSite; })},
        HistoryCase{"SiteTooLong", {"--site", kOverLongSite.c_str()}, Action::kUsageError, {}},
        HistoryCase{"SiteEmpty", {"--site="}, Action::kUsageError, {}},
        HistoryCase{"SiteWithALineEnd", {"--site", "a\nb"}, Action::kUsageError, {}},
        HistoryCase{
            "SiteInUtf8", {"--site", "Z\xc3\xbcrich"}, Action::kRun, With([](HistoryOptions& h) {
                h.site = "Z\xc3\xbcrich";
            })},
        HistoryCase{"SiteNotUtf8", {"--site", "Z\xfcrich"}, Action::kUsageError, {}},
        HistoryCase{"SiteWithAnEscapeInUtf8",
                    {"--site",
                     "a\xc2\x9b"
                     "2J"},
                    Action::kUsageError,
                    {}},
        HistoryCase{"KeepDaysAndGoneAfter",
                    {"--keep-days=7", "--gone-after", "12"},
                    Action::kRun,
                    With([](HistoryOptions& h) {
                        h.keepDays = 7;
                        h.goneAfter = 12;
                    })},
        HistoryCase{"KeepDaysAtItsMaximum",
                    {"--keep-days", kMaxDaysText.c_str()},
                    Action::kRun,
                    With([](HistoryOptions& h) { h.keepDays = kMaxKeepDays; })},
        HistoryCase{"KeepDaysOverTheMaximum",
                    {"--keep-days", kOverMaxDaysText.c_str()},
                    Action::kUsageError,
                    {}},
        HistoryCase{"KeepDaysZero", {"--keep-days", "0"}, Action::kUsageError, {}},
        HistoryCase{"GoneAfterWithUnit", {"--gone-after", "3s"}, Action::kUsageError, {}},
        HistoryCase{"GoneAfterMissing", {"--gone-after"}, Action::kUsageError, {}},
        HistoryCase{"OnChange",
                    {"--on-change", "/usr/local/bin/tell admin"},
                    Action::kRun,
                    With([](HistoryOptions& h) { h.onChange = "/usr/local/bin/tell admin"; })},
        HistoryCase{"OnChangeEmpty", {"--on-change="}, Action::kUsageError, {}},
        HistoryCase{"OnChangeWithoutDatabase",
                    {"--on-change", "/bin/true", "--database", "none"},
                    Action::kUsageError,
                    {}}),
    [](const ::testing::TestParamInfo<HistoryCase>& param) { return param.param.name; });

// A password on the command line is in every user's reach (ps, /proc): refused, in one line
// that does not repeat it.
TEST(HistoryOptionsParse, RefusesAPasswordWithoutRepeatingIt) {
    for (const char* database :
         {"postgresql://writer:S3cretWord@db1/nodulex", "postgres://writer:S3cretWord%21@db1/x",
          "host=db1 dbname=nodulex password=S3cretWord", "host=db1 password='S3cretWord'",
          "postgresql://db1/nodulex?password=S3cretWord",
          "postgresql://writer:S3cretWord%zz@db1/nodulex"}) {
        const CommandLine line =
            ParseCommandLine(std::vector<const char*>{"--site", "lab", "--database", database});
        EXPECT_EQ(line.action, Action::kUsageError) << database;
        EXPECT_TRUE(
            line.error.starts_with("--database: a password does not belong in the "
                                   "database's location"))
            << line.error;
        EXPECT_NE(line.error.find("~/.pgpass"), std::string::npos) << line.error;
        EXPECT_EQ(line.error.find("S3cret"), std::string::npos) << line.error;
        EXPECT_EQ(line.error.find('\n'), std::string::npos) << line.error;
    }
    EXPECT_NE(UsageLine().find("[--database FILE|URL|CONNINFO|none]"), std::string::npos);
    EXPECT_NE(HelpText().find("daemons sharing a PostgreSQL database need distinct ones"),
              std::string::npos);
}

TEST(HistoryOptionsCheck, RefusesWhatCannotWorkOnThisMachine) {
    HistoryOptions fine;
    fine.database = File("/tmp/Nodulex.db");
    fine.onChange = "true";  // along PATH
    EXPECT_EQ(CheckHistoryOptions(fine), "");
    EXPECT_EQ(CheckHistoryOptions(HistoryOptions{}), "") << "the default, in the working directory";
    HistoryOptions none;
    none.database.reset();
    EXPECT_EQ(CheckHistoryOptions(none), "");
    HistoryOptions server;  // no folder to look for
    server.database = Postgres("host=/nonexistent-folder dbname=NODULEX.INI");
    EXPECT_EQ(CheckHistoryOptions(server), "");

    struct Case {
        const char* database;
        const char* onChange;
        const char* error;
    };
    const Case cases[] = {
        {"/nonexistent-folder/x.db", "",
         "--database: the folder /nonexistent-folder does not exist"},
        {"NODULEX.INI", "",
         "--database: NODULEX.INI is not a name for the database: it is another of the daemon's "
         "files"},
        {"./oui.lst", "",
         "--database: ./oui.lst is not a name for the database: it is another of the daemon's "
         "files"},
        {"/tmp/", "",
         "--database: /tmp/ is not a name for the database: it is another of the daemon's files"},
        {"Nodulex.db", "/nonexistent/program",
         "--on-change: /nonexistent/program is not an "
         "executable file"},
        {"Nodulex.db", "no-such-program-anywhere",
         "--on-change: no-such-program-anywhere is not "
         "an executable file"},
        {"Nodulex.db", "/etc/passwd", "--on-change: /etc/passwd is not an executable file"},
    };
    for (const Case& c : cases) {
        HistoryOptions options;
        options.database = File(c.database);
        options.onChange = c.onChange;
        EXPECT_EQ(CheckHistoryOptions(options), c.error) << c.database << " " << c.onChange;
    }
}

// The metrics file: any name but one of the daemon's own files, which a write would replace.
TEST(MetricsOptionParse, TakesAFileNameAndRefusesNoneOrTheDaemonsOwn) {
    struct Case {
        std::vector<const char*> words;
        const char* file;  // nullptr: a usage error
    };
    const Case cases[] = {
        {{"--metrics", "/var/lib/node_exporter/nodulex.prom"},
         "/var/lib/node_exporter/nodulex.prom"},
        {{"--metrics=nodulex.prom"}, "nodulex.prom"},
        {{"--metrics"}, nullptr},
        {{"--metrics="}, nullptr},
        {{"--metrics", "NODULEX.INI"}, nullptr},
        {{"--metrics", "Nodulex.Log"}, nullptr},
    };
    for (const Case& c : cases) {
        const CommandLine line = ParseCommandLine(c.words);
        if (c.file == nullptr) {
            EXPECT_EQ(line.action, Action::kUsageError) << c.words.back();
            EXPECT_TRUE(line.error.starts_with("--metrics")) << line.error;
        } else {
            EXPECT_EQ(line.action, Action::kRun) << line.error;
            EXPECT_EQ(line.options.metricsFile, c.file);
        }
    }
    EXPECT_TRUE(ParseCommandLine(std::vector<const char*>{}).options.metricsFile.empty());
}

}  // namespace
}  // namespace nodulex
