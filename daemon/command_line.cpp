#include "daemon/command_line.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "daemon/operator_note.h"

namespace nodulex {

namespace {

constexpr char kOptionsEnd[] = "--";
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
        if (word == kHelpOption) {
            line.action = CommandLine::Action::kHelp;
            return line;
        }
        const std::string_view listen = kListenOption;
        if (word == listen || (word.starts_with(listen) && word[listen.size()] == '=')) {
            const char* value = nullptr;
            if (word.size() > listen.size()) {
                value = arguments[i] + listen.size() + 1;
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return UsageError(std::string(kListenOption) + " needs an IPv4 address");
            }
            if (!ParseListenAddress(value, line.options.listenAddress)) {
                return UsageError(std::string(kListenOption) + ": \"" + value +
                                  "\" is not an IPv4 address in dotted form, such as 192.0.2.10");
            }
            continue;
        }
        return UsageError("unknown option \"" + std::string(word) + "\"");
    }
    return line;
}

std::string UsageLine() {
    return std::string("usage: ") + kDaemonName + " [" + kListenOption + " ADDRESS] [" +
           kHelpOption + "]";
}

std::string HelpText() {
    return UsageLine() +
           "\n"
           "Scans the local network and serves the configuration and view ports.\n"
           "  --listen ADDRESS  serve both ports on this local IPv4 address only (dotted form,\n"
           "                    such as 192.0.2.10); default: every local address\n"
           "  --help            show this help and end\n"
           "Every file is named relative to the working directory; see nodulexd(8).\n";
}

DaemonOptions TakeCommandLine(int argc, const char* const* argv) {
    const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
    const CommandLine line = ParseCommandLine(arguments.empty() ? arguments : arguments.subspan(1));
    if (line.action == CommandLine::Action::kHelp) {
        std::fputs(HelpText().c_str(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    if (line.action == CommandLine::Action::kUsageError) {
        NoteToOperator(line.error + "; " + UsageLine());
        std::exit(kUsageExitCode);
    }
    return line.options;
}

}  // namespace nodulex
