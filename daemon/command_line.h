// The daemon's command line: options only, each starting with "--" ("-h" and "-V" are "--help"
// and "--version"); any other argument is refused, so that a mistyped one never starts a
// daemon.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/program_options.h"
#include "daemon/history_options.h"
#include "daemon/log_retention.h"
#include "daemon/mdns/mdns_settings.h"
#include "daemon/probe_window.h"

namespace nodulex {

inline constexpr char kListenOption[] = "--listen";
inline constexpr char kKeepLogsOption[] = "--keep-logs";
inline constexpr char kWindowOption[] = "--window";
inline constexpr char kRateOption[] = "--rate";
inline constexpr char kSettingsOption[] = "--settings";
inline constexpr char kWatchOption[] = "--watch";
inline constexpr char kNoMdnsOption[] = "--no-mdns";
inline constexpr char kMdnsWaitOption[] = "--mdns-wait";
inline constexpr char kNoIpv6Option[] = "--no-ipv6";

struct DaemonOptions {
    // The local IPv4 address both ports are bound to, network byte order; 0 is every local
    // address (INADDR_ANY).
    uint32_t listenAddress = 0;
    // How many per-scan logs stay after each scan, 1 to kMaxKeptLogs; kKeepAllLogs: every one.
    int keepLogs = kKeepAllLogs;
    // Addresses the sweeps keep in flight (kMinProbeWindow to kMaxProbeWindow) and the probes
    // they send per second at most (kMinProbeRate to kMaxProbeRate).
    ProbePacing pacing;
    HistoryOptions history;
    // The settings file in the readable form read at start and on SIGHUP; "": NODULEX.INI.
    std::string settingsFile;
    // The metrics file written after each scan; empty: none.
    std::string metricsFile;
    // Between scans, hear what the stations say by themselves (--watch) and record it.
    bool watch = false;
    // Multicast DNS after each sweep (--no-mdns, --mdns-wait MS).
    MdnsSettings mdns;
    // After each ARP sweep, ask the interface's IPv6 neighbours (off with --no-ipv6).
    bool ipv6 = true;
};

struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    DaemonOptions options;
    std::string error;  // kUsageError: what is wrong, for the operator
};

// `arguments` without the program's name. Each option with a value takes it as the next word or
// after '=': "--listen ADDRESS" with a dotted IPv4 address, "--keep-logs N" with N a decimal
// number from 1 to kMaxKeptLogs, "--window N" and "--rate N" within their bounds,
// "--database FILE|URL|CONNINFO" (or "none"; a PostgreSQL one without a password, see
// history::ParseStoreLocation), "--site NAME" (printable, at most kMaxSiteLength characters),
// "--keep-days N" (1 to kMaxKeepDays), "--gone-after N" (1 to kMaxGoneAfter), "--on-change PROGRAM"
// (not with "--database none"), "--settings FILE", "--watch" (not with "--database none"),
// "--no-mdns", "--mdns-wait MS" (kMinMdnsWait to kMaxMdnsWait), "--no-ipv6"; and
// "--help" ("-h"), "--version" ("-V").
// "--" ends the options, and nothing may follow it; any other word is an error.
CommandLine ParseCommandLine(std::span<const char* const> arguments);
// The help text that "--help" prints, several lines, each ended by "\n".
std::string HelpText();
// The one-line synopsis that ends a usage error.
std::string UsageLine();

// What is wrong with the history options on this machine, "" when nothing is: a database file's
// folder must exist and the file must not be another of the daemon's own files; the
// on-change program must be an executable file (found along PATH when its name has no '/').
std::string CheckHistoryOptions(const HistoryOptions& options);

// Reads the command line: returns the options to run with; after "--help" or "--version"
// prints the help or the version on standard output and ends with status 0, after a usage error
// (CheckHistoryOptions included) prints one line on standard error and ends with kUsageExitCode.
// Runs before anything else is started.
DaemonOptions TakeCommandLine(int argc, const char* const* argv);

}  // namespace nodulex
