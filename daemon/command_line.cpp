#include "daemon/command_line.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "daemon/operator_note.h"

namespace nodulex {

namespace {

constexpr std::string_view kOptionPrefix = "--";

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
    if (inet_pton(AF_INET, text, &parsed) != 1) {
        return false;
    }
    address = parsed.s_addr;
    return true;
}

// Decimal digits only, no sign or spaces, from `least` to `most`.
bool ParseWholeNumber(std::string_view text, long least, long most, int& number) {
    if (text.empty()) {
        return false;
    }
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > most) {
            return false;
        }
    }
    if (value < least) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

// The options that take a whole number.
struct NumberOption {
    const char* name;
    const char* missing;  // what the option needs, for the error without a value
    long least;
    long most;
    int& (*field)(DaemonOptions&);
};
constexpr NumberOption kNumberOptions[] = {
    {kKeepLogsOption, "a number of logs", 1, kMaxKeptLogs,
     [](DaemonOptions& o) -> int& { return o.keepLogs; }},
    {kWindowOption, "a number of addresses", kMinProbeWindow, kMaxProbeWindow,
     [](DaemonOptions& o) -> int& { return o.pacing.window; }},
    {kRateOption, "a number of probes per second", kMinProbeRate, kMaxProbeRate,
     [](DaemonOptions& o) -> int& { return o.pacing.rate; }},
};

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
        value = arguments[++i];
        return OptionMatch::kValue;
    }
    if (word.starts_with(option) && word[option.size()] == '=') {
        value = arguments[i] + option.size() + 1;
        return OptionMatch::kValue;
    }
    return OptionMatch::kOther;
}

// Whether arguments[i] is one of kNumberOptions. When it is, its value is taken into `options`,
// or `error` says what is wrong with it.
bool TakeNumberOption(std::span<const char* const> arguments, std::size_t& i,
                      DaemonOptions& options, std::string& error) {
    for (const NumberOption& option : kNumberOptions) {
        const char* value = nullptr;
        switch (MatchValueOption(arguments, i, option.name, value)) {
            case OptionMatch::kMissing:
                error = std::string(option.name) + " needs " + option.missing;
                return true;
            case OptionMatch::kValue:
                if (!ParseWholeNumber(value, option.least, option.most, option.field(options))) {
                    error = std::string(option.name) + ": \"" + value +
                            "\" is not a whole number from " + std::to_string(option.least) +
                            " to " + std::to_string(option.most);
                }
                return true;
            case OptionMatch::kOther:
                break;
        }
    }
    return false;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const char* const> arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view word = arguments[i];
        if (word == kOptionsEnd) {
            break;
        }
        if (!word.starts_with(kOptionPrefix)) {
            continue;  // the daemon has always passed its arguments over
        }
        if (word == kHelpOption || word == kVersionOption) {
            line.action =
                word == kHelpOption ? CommandLine::Action::kHelp : CommandLine::Action::kVersion;
            return line;
        }
        const char* value = nullptr;
        switch (MatchValueOption(arguments, i, kListenOption, value)) {
            case OptionMatch::kMissing:
                return UsageError(std::string(kListenOption) + " needs an IPv4 address");
            case OptionMatch::kValue:
                if (!ParseListenAddress(value, line.options.listenAddress)) {
                    return UsageError(std::string(kListenOption) + ": \"" + value +
                                      "\" is not an IPv4 address in dotted form, such as "
                                      "192.0.2.10");
                }
                continue;
            case OptionMatch::kOther:
                break;
        }
        std::string error;
        if (TakeNumberOption(arguments, i, line.options, error)) {
            if (!error.empty()) {
                return UsageError(std::move(error));
            }
            continue;
        }
        return UsageError("unknown option \"" + std::string(word) + "\"");
    }
    return line;
}

std::string UsageLine() {
    return std::string("usage: ") + kDaemonName + " [" + kListenOption + " ADDRESS] [" +
           kKeepLogsOption + " N] [" + kWindowOption + " N] [" + kRateOption + " PPS] [" +
           kHelpOption + "] [" + kVersionOption + "]";
}

std::string HelpText() {
    return UsageLine() +
           "\n"
           "Scans the local network and serves the configuration and view ports.\n"
           "  --listen ADDRESS  serve both ports on this local IPv4 address only (dotted form,\n"
           "                    such as 192.0.2.10); default: every local address\n"
           "  --keep-logs N     after each scan keep only the newest N per-scan logs\n"
           "                    (Nodulex-*.Log, N from 1 to " +
           std::to_string(kMaxKeptLogs) +
           "); default: keep every one\n"
           "  --window N        keep up to N addresses in flight in the ARP and ping sweeps\n"
           "                    (1 to " +
           std::to_string(kMaxProbeWindow) + "); default: " + std::to_string(kDefaultProbeWindow) +
           ", one address at a time\n"
           "  --rate PPS        with a window above 1, send at most PPS probes a second\n"
           "                    (1 to " +
           std::to_string(kMaxProbeRate) + "); default: " + std::to_string(kDefaultProbeRate) +
           "\n"
           "  --help            show this help and end\n"
           "  --version         show the version and end\n"
           "Every file is named relative to the working directory; see nodulexd(8).\n";
}

DaemonOptions TakeCommandLine(int argc, const char* const* argv) {
    const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
    const CommandLine line = ParseCommandLine(arguments.empty() ? arguments : arguments.subspan(1));
    if (line.action == CommandLine::Action::kHelp || line.action == CommandLine::Action::kVersion) {
        const std::string text =
            line.action == CommandLine::Action::kHelp ? HelpText() : VersionText(kDaemonName);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        std::exit(EXIT_SUCCESS);
    }
    if (line.action == CommandLine::Action::kUsageError) {
        NoteToOperator(line.error + "; " + UsageLine());
        std::exit(kUsageExitCode);
    }
    return line.options;
}

}  // namespace nodulex
