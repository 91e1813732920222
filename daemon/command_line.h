// The daemon's command line. It has always run without arguments, and arguments that are no
// options are still passed over; options start with "--".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/program_options.h"
#include "daemon/log_retention.h"
#include "daemon/probe_window.h"

namespace nodulex {

inline constexpr char kListenOption[] = "--listen";
inline constexpr char kKeepLogsOption[] = "--keep-logs";
inline constexpr char kWindowOption[] = "--window";
inline constexpr char kRateOption[] = "--rate";

struct DaemonOptions {
    // The local IPv4 address both ports are bound to, network byte order; 0 is every local
    // address (INADDR_ANY).
    uint32_t listenAddress = 0;
    // How many per-scan logs stay after each scan, 1 to kMaxKeptLogs; kKeepAllLogs: every one.
    int keepLogs = kKeepAllLogs;
    // Addresses the sweeps keep in flight (kMinProbeWindow to kMaxProbeWindow) and the probes
    // they send per second at most (kMinProbeRate to kMaxProbeRate).
    ProbePacing pacing;
};

struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    DaemonOptions options;
    std::string error;  // kUsageError: what is wrong, for the operator
};

// `arguments` without the program's name. "--listen ADDRESS" or "--listen=ADDRESS" with a
// dotted IPv4 address; "--keep-logs N", "--window N" and "--rate N" (or "OPTION=N") with N a
// decimal number within the option's bounds; "--help", "--version"; "--" ends the options; any
// other "--" word is an error.
CommandLine ParseCommandLine(std::span<const char* const> arguments);
// The help text that "--help" prints, several lines, each ended by "\n".
std::string HelpText();
// The one-line synopsis that ends a usage error.
std::string UsageLine();

// Reads the command line: returns the options to run with; after "--help" or "--version"
// prints the help or the version on standard output and ends with status 0, after a usage
// error prints one line on standard error and ends with kUsageExitCode. Runs before anything
// else is started.
DaemonOptions TakeCommandLine(int argc, const char* const* argv);

}  // namespace nodulex
