#include "daemon/command_line.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "daemon/metrics_file.h"
#include "daemon/operator_note.h"
#include "daemon/report_paths.h"
#include "daemon/watch/change_batch.h"
#include "history/query_terms.h"

namespace nodulex {

namespace {

constexpr std::string_view kOptionPrefix = "--";
// Shared by the table row, for a missing value, and by TakeDatabase, for an empty one, so that
// both complaints read the same.
constexpr char kDatabaseNeeds[] = "a file name, a PostgreSQL URL or connection string, or \"none\"";

// The result carries default options, not those read before the error, so a caller has to look at
// `action` before it uses `options`.
CommandLine UsageError(std::string error) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(error);
    return line;
}

// The strict dotted form only: shorthands that inet_addr would also take ("10.1", "0x0a.0.0.1")
// are refused, so that the ports get the address the operator reads.
bool ParseListenAddress(const char* text, uint32_t& address) {
    in_addr parsed{};
    // inet_pton answers 1 only for a complete address; `address` is left as it was otherwise.
    if (inet_pton(AF_INET, text, &parsed) != 1) {
        return false;
    }
    address = parsed.s_addr;
    return true;
}

// Decimal digits only, no sign or spaces, from `least` to `most`.
bool ParseWholeNumber(std::string_view text, long least, long most, int& number) {
    // Without digits the loop would leave 0, which a `least` of 0 would let through.
    if (text.empty()) {
        return false;
    }
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so a long row of digits is refused before `value` can overflow.
        // With `most` 100, "1000" goes 1, 10, 100 and is refused at 1000; "007" passes as 7.
        if (value > most) {
            return false;
        }
    }
    // The lower bound has to wait for the last digit: with `least` 10, "12" is still 1 after its
    // first.
    if (value < least) {
        return false;
    }
    // Loses nothing as long as `most` fits an int, which callers must see to. `number` is written
    // only here, so a refused text leaves the default in place.
    number = static_cast<int>(value);
    return true;
}

// From 1 to `most`.
bool ParseCount(std::string_view text, int most, int& count) {
    return ParseWholeNumber(text, 1, most, count);
}

// The bounds come as `most`, then `least`, the reverse of ParseWholeNumber; both are long, so a
// swap would compile and print the range backwards. The default `least` matches ParseCount.
std::string CountError(const char* option, const char* value, long most, long least = 1) {
    return std::string(option) + ": \"" + value + "\" is not a whole number from " +
           std::to_string(least) + " to " + std::to_string(most);
}

// Each option's reading of its value: "" when it is taken, else what is wrong with it.
std::string TakeListen(const char* value, DaemonOptions& options) {
    return ParseListenAddress(value, options.listenAddress)
               ? std::string()
               : std::string(kListenOption) + ": \"" + value +
                     "\" is not an IPv4 address in dotted form, such as 192.0.2.10";
}

std::string TakeKeepLogs(const char* value, DaemonOptions& options) {
    return ParseCount(value, kMaxKeptLogs, options.keepLogs)
               ? std::string()
               : CountError(kKeepLogsOption, value, kMaxKeptLogs);
}

std::string TakeWindow(const char* value, DaemonOptions& options) {
    return ParseWholeNumber(value, kMinProbeWindow, kMaxProbeWindow, options.pacing.window)
               ? std::string()
               : CountError(kWindowOption, value, kMaxProbeWindow, kMinProbeWindow);
}

// Checked by itself, without regard to the window: a rate given without "--window" is accepted.
std::string TakeRate(const char* value, DaemonOptions& options) {
    return ParseWholeNumber(value, kMinProbeRate, kMaxProbeRate, options.pacing.rate)
               ? std::string()
               : CountError(kRateOption, value, kMaxProbeRate, kMinProbeRate);
}

std::string TakeMdnsWait(const char* value, DaemonOptions& options) {
    int milliseconds = 0;
    if (!ParseWholeNumber(value, static_cast<int>(kMinMdnsWait.count()),
                          static_cast<int>(kMaxMdnsWait.count()), milliseconds)) {
        return CountError(kMdnsWaitOption, value, kMaxMdnsWait.count(), kMinMdnsWait.count());
    }
    options.mdns.wait = std::chrono::milliseconds(milliseconds);
    return {};
}

std::string TakeDatabase(const char* value, DaemonOptions& options) {
    if (value[0] == '\0') {
        return std::string(kDatabaseOption) + " needs " + kDatabaseNeeds;
    }
    // An empty `database` is how the rest of the options say that no history is kept.
    if (std::string_view(value) == kNoDatabase) {
        options.history.database.reset();
        return {};
    }
    std::string error;
    // Assigned before it is tested: a location that does not parse also leaves `database` empty,
    // and only the returned error tells that apart from "none".
    options.history.database = history::ParseStoreLocation(value, error);
    return options.history.database ? std::string() : std::string(kDatabaseOption) + ": " + error;
}

std::string TakeSite(const char* value, DaemonOptions& options) {
    if (!history::IsSiteName(value)) {
        return std::string(kSiteOption) + ": " + history::SiteNameRule();
    }
    options.history.site = value;
    return {};
}

std::string TakeKeepDays(const char* value, DaemonOptions& options) {
    return ParseCount(value, kMaxKeepDays, options.history.keepDays)
               ? std::string()
               : CountError(kKeepDaysOption, value, kMaxKeepDays);
}

std::string TakeGoneAfter(const char* value, DaemonOptions& options) {
    return ParseCount(value, kMaxGoneAfter, options.history.goneAfter)
               ? std::string()
               : CountError(kGoneAfterOption, value, kMaxGoneAfter);
}

std::string TakeOnChange(const char* value, DaemonOptions& options) {
    // An empty name stands for "no program" in the later checks, so "--on-change=" would otherwise
    // be taken and then ignored.
    if (value[0] == '\0') {
        return std::string(kOnChangeOption) + " needs a program";
    }
    options.history.onChange = value;
    return {};
}

std::string TakeSettingsFile(const char* value, DaemonOptions& options) {
    if (value[0] == '\0') {
        return std::string(kSettingsOption) + " needs a file";
    }
    options.settingsFile = value;
    return {};
}

std::string TakeMetrics(const char* value, DaemonOptions& options) {
    if (value[0] == '\0') {
        return std::string(kMetricsOption) + " needs a file name";
    }
    if (WritesOwnFile(value)) {
        return std::string(kMetricsOption) + ": " + value +
               " is not a name for the metrics: it is another of the daemon's files";
    }
    options.metricsFile = value;
    return {};
}

// One option that takes a value. `take` is called only with a value that was found, which may
// still be empty ("--site=").
struct ValueOption {
    const char* name;
    const char* needs;  // what a missing value is told as
    std::string (*take)(const char* value, DaemonOptions& options);
};

const ValueOption kValueOptions[] = {
    {kListenOption, "an IPv4 address", TakeListen},
    {kKeepLogsOption, "a number of logs", TakeKeepLogs},
    {kWindowOption, "a number of addresses", TakeWindow},
    {kRateOption, "a number of probes per second", TakeRate},
    {kMdnsWaitOption, "a number of milliseconds", TakeMdnsWait},
    {kDatabaseOption, kDatabaseNeeds, TakeDatabase},
    {kSiteOption, "a site name", TakeSite},
    {kKeepDaysOption, "a number of days", TakeKeepDays},
    {kGoneAfterOption, "a number of scans", TakeGoneAfter},
    {kOnChangeOption, "a program", TakeOnChange},
    {kSettingsOption, "a file", TakeSettingsFile},
    {kMetricsOption, "a file name", TakeMetrics},
};

// kOther sends the search on to the next row; kMissing means the option was the last word.
enum class OptionMatch { kOther, kValue, kMissing };

// Whether arguments[i] is `option`, as "OPTION VALUE" (then i moves to the value) or as
// "OPTION=VALUE"; `value` points into the argument.
OptionMatch MatchValueOption(std::span<const char* const> arguments, std::size_t& i,
                             std::string_view option, const char*& value) {
    const std::string_view word = arguments[i];
    if (word == option) {
        if (i + 1 >= arguments.size()) {
            return OptionMatch::kMissing;
        }
        // Moves the caller's loop index as well, so the value is not read again as a word of its
        // own. It is taken whatever it looks like: "--site --help" names the site "--help".
        value = arguments[++i];
        return OptionMatch::kValue;
    }
    // The equal word was handled above, so a word that starts with the option is longer and the
    // index is in range. "--sites=x" has 's' where "--site" needs '=', and is no match.
    if (word.starts_with(option) && word[option.size()] == '=') {
        // For "--rate=50" this skips 6 characters and the '=', leaving "50"; being the tail of the
        // argument, it keeps its terminating zero.
        value = arguments[i] + option.size() + 1;
        return OptionMatch::kValue;
    }
    return OptionMatch::kOther;
}

// Whether `name` is found as an executable file: itself when it has a '/', else along PATH.
bool FindsProgram(const std::string& name) {
    const auto executable = [](const std::string& path) {
        struct stat info {};
        // The test for a regular file is needed because a directory that can be searched also
        // passes X_OK.
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        return executable(name);
    }
    const char* path = std::getenv("PATH");
    // The fallback serves only an unset PATH; one that is set but empty is a single empty entry.
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // An empty entry means the working directory: "/usr/bin::/opt" tries /usr/bin, then ".",
        // then /opt. The last entry has no colon after it, so it is tried before the loop may end.
        if (executable((folder.empty() ? std::string(".") : std::string(folder)) + "/" + name)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace

CommandLine ParseCommandLine(std::span<const char* const> arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        if (word == kOptionsEnd) {
            if (i + 1 < arguments.size()) {
                return UsageError("unknown argument \"" + std::string(arguments[i + 1]) +
                                  "\": the daemon takes options only");
            }
            break;
        }
        if (IsHelpOption(word)) {
            line.action = CommandLine::Action::kHelp;
            return line;
        }
        if (IsVersionOption(word)) {
            line.action = CommandLine::Action::kVersion;
            return line;
        }
        if (!word.starts_with('-')) {
            return UsageError("unknown argument \"" + std::string(word) +
                              "\": the daemon takes options only");
        }
        if (word == kWatchOption) {
            line.options.watch = true;
            continue;
        }
        if (word == kNoMdnsOption) {
            line.options.mdns.enabled = false;
            continue;
        }
        if (word == kNoIpv6Option) {
            line.options.ipv6 = false;
            continue;
        }
        bool known = false;
        for (const ValueOption& option : kValueOptions) {
            const char* value = nullptr;
            const OptionMatch match = MatchValueOption(arguments, i, option.name, value);
            if (match == OptionMatch::kMissing) {
                return UsageError(std::string(option.name) + " needs " + option.needs);
            }
            if (match == OptionMatch::kValue) {
                if (std::string error = option.take(value, line.options); !error.empty()) {
                    return UsageError(std::move(error));
                }
                known = true;
                break;
            }
        }
        if (!known) {
            return UsageError("unknown option \"" + std::string(word) + "\"");
        }
    }
    if (!line.options.history.database && !line.options.history.onChange.empty()) {
        return UsageError(std::string(kOnChangeOption) + " needs the inventory database (" +
                          kDatabaseOption + " " + kNoDatabase + " turns it off)");
    }
    if (!line.options.history.database && line.options.watch) {
        return UsageError(std::string(kWatchOption) + " needs the inventory database (" +
                          kDatabaseOption + " " + kNoDatabase + " turns it off)");
    }
    return line;
}

std::string CheckHistoryOptions(const HistoryOptions& options) {
    // Only an SQLite file has a folder and a name to check; a PostgreSQL target is passed over.
    if (options.database && options.database->kind == history::StoreLocation::Kind::kSqliteFile) {
        const std::string& file = options.database->target;
        const std::size_t slash = file.rfind('/');
        // "inv.db" gives ".", "data/inv.db" gives "data", and "/inv.db" needs its own case because
        // the part before its slash is empty.
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : file.substr(0, slash);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::string(kDatabaseOption) + ": the folder " + folder + " does not exist";
        }
        const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
        // An empty name comes from a path that ends in '/'. The default name is let through before
        // WritesOwnFile is asked, in whichever folder it lies.
        if (name.empty() || (name != history::kDefaultDatabase && WritesOwnFile(file))) {
            return std::string(kDatabaseOption) + ": " + file +
                   " is not a name for the database: it is another of the daemon's files";
        }
    }
    if (!options.onChange.empty() && !FindsProgram(options.onChange)) {
        return std::string(kOnChangeOption) + ": " + options.onChange +
               " is not an executable file";
    }
    return {};
}

std::string UsageLine() {
    return std::string("usage: ") + kDaemonName + " [" + kListenOption + " ADDRESS] [" +
           kKeepLogsOption + " N] [" + kWindowOption + " N] [" + kRateOption + " PPS] [" +
           kDatabaseOption + " FILE|URL|CONNINFO|" + kNoDatabase + "] [" + kSiteOption +
           " NAME] [" + kKeepDaysOption + " N] [" + kGoneAfterOption + " N] [" + kOnChangeOption +
           " PROGRAM] [" + kSettingsOption + " FILE] [" + kMetricsOption + " FILE] [" +
           kWatchOption + "] [" + kNoMdnsOption + "] [" + kMdnsWaitOption + " MS] [" +
           kNoIpv6Option + "] [" + kHelpOption + "] [" + kVersionOption + "]";
}

std::string HelpText() {
    return UsageLine() +
           "\n"
           "Scans the local network and serves the configuration and view ports.\n"
           "  --listen ADDRESS    serve both ports on this local IPv4 address only (dotted\n"
           "                      form, such as 192.0.2.10); default: every local address\n"
           "  --keep-logs N       after each scan keep only the newest N per-scan logs\n"
           "                      (Nodulex-*.Log, N from 1 to " +
           std::to_string(kMaxKeptLogs) +
           "); default: keep every one\n"
           "  --window N          keep up to N addresses in flight in the ARP and ping sweeps\n"
           "                      (1 to " +
           std::to_string(kMaxProbeWindow) + "); default: " + std::to_string(kDefaultProbeWindow) +
           ", one address at a time\n"
           "  --rate PPS          with a window above 1, send at most PPS probes a second\n"
           "                      (1 to " +
           std::to_string(kMaxProbeRate) + "); default: " + std::to_string(kDefaultProbeRate) +
           "\n"
           "  --no-mdns           ask no multicast DNS names and DNS-SD services after\n"
           "                      each interface's ARP sweep\n"
           "  --mdns-wait MS      wait MS milliseconds for mDNS answers after the last query\n"
           "                      (" +
           std::to_string(kMinMdnsWait.count()) + " to " + std::to_string(kMaxMdnsWait.count()) +
           "); default: " + std::to_string(kDefaultMdnsWait.count()) +
           "\n"
           "  --database FILE|URL|CONNINFO\n"
           "                      keep the inventory history in this SQLite file, or in\n"
           "                      the PostgreSQL database of this libpq URL\n"
           "                      (postgresql://...) or connection string (host=...\n"
           "                      dbname=...), without a password (libpq reads it from\n"
           "                      ~/.pgpass or PGPASSFILE); \"none\": keep none;\n"
           "                      default: " +
           history::kDefaultDatabase +
           "\n"
           "  --site NAME         the site's name in the history; default: the host name;\n"
           "                      daemons sharing a PostgreSQL database need distinct ones\n"
           "  --keep-days N       keep the scans of the last N days (1 to " +
           std::to_string(kMaxKeepDays) +
           "); default: " + std::to_string(history::kDefaultKeepDays) +
           "\n"
           "  --gone-after N      a host not seen in N scans is gone (1 to " +
           std::to_string(kMaxGoneAfter) +
           "); default: " + std::to_string(history::kDefaultGoneAfter) +
           "\n"
           "  --on-change PROGRAM after each scan with changes run PROGRAM with the file of\n"
           "                      the changes as its argument\n"
           "  --settings FILE     read the settings from FILE, in the readable form of\n"
           "                      nodulexctl get, in place of NODULEX.INI: at start and again\n"
           "                      on SIGHUP (a Put is in use only until then)\n"
           "  --metrics FILE      after each scan write Prometheus metrics to FILE (for\n"
           "                      node_exporter's textfile collector: name it *.prom)\n"
           "  --watch             between scans hear ARP and DHCP client broadcasts on the\n"
           "                      scanned interfaces and record the stations in the history\n"
           "                      at once (new, conflict, back; on-change at most every " +
           std::to_string(kWatchChangeRunInterval.count()) +
           " s)\n"
           "  --no-ipv6           do not ask the IPv6 neighbours (an echo to ff02::1 after\n"
           "                      each interface's ARP sweep) for the hosts' IPv6 addresses\n"
           "  -h, --help          show this help and end\n"
           "  -V, --version       show the version and end\n"
           "Every file is named relative to the working directory; see nodulexd(8).\n";
}

DaemonOptions TakeCommandLine(int argc, const char* const* argv) {
    const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
    // With an argc of 0 there is no program name to drop, and subspan(1) of an empty span would be
    // undefined.
    const CommandLine line = ParseCommandLine(arguments.empty() ? arguments : arguments.subspan(1));
    if (line.action == CommandLine::Action::kHelp || line.action == CommandLine::Action::kVersion) {
        const std::string text =
            line.action == CommandLine::Action::kHelp ? HelpText() : VersionText(kDaemonName);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        std::exit(EXIT_SUCCESS);
    }
    // The machine is consulted only for a line that parsed. Every usage error has a text, so the
    // one test for an empty `error` below covers both sources.
    const std::string error = line.action == CommandLine::Action::kUsageError
                                  ? line.error
                                  : CheckHistoryOptions(line.options.history);
    if (!error.empty()) {
        NoteToOperator(error + "; " + UsageLine());
        std::exit(kUsageExitCode);
    }
    return line.options;
}

}  // namespace nodulex
