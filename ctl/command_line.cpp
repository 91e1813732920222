#include "ctl/command_line.h"

#include <cstdio>

#include "common/program_options.h"
#include "common/services.h"

namespace nodulex::ctl {

namespace {

constexpr char kOptionsHelp[] =
    "Options:\n"
    "  --host ADDRESS        the daemon's address or host name (default 127.0.0.1)\n"
    "  --config-port PORT    its configuration port (default: the \"NodulexC\" entry of a\n"
    "                        file \"services\" in the working directory, then of the services\n"
    "                        database, then 7650)\n"
    "  --view-port PORT      its view port (\"NodulexV\" likewise, then 7651)\n"
    "  --password-file FILE  the passwords, in the daemon's Nodulex.pwd layout: four lines\n"
    "                        Put, Get, Run, See (default: NODULEX_PASSWORD_FILE)\n"
    "  --timeout SECONDS     limit for connecting and for each wait for data (default 10)\n"
    "  -h, --help            this help; COMMAND --help: the command's\n"
    "  -V, --version         the version\n"
    "\n"
    "Passwords come from --password-file or NODULEX_PASSWORD_FILE, else from\n"
    "NODULEX_PUT_PASSWORD, NODULEX_GET_PASSWORD, NODULEX_RUN_PASSWORD and\n"
    "NODULEX_SEE_PASSWORD, else from the daemon's Nodulex.pwd in the working directory or in\n"
    "/var/lib/nodulex, else they are asked for when standard input is a terminal. They are\n"
    "never taken from the command line. The history commands read --database, else\n"
    "NODULEX_DATABASE, else Nodulex.db in the working directory or in /var/lib/nodulex.\n"
    "\n"
    "Exit status: 0 done; 1 usage error or invalid input; 2 cannot connect or timed out;\n"
    "3 the daemon closed without answering (wrong password, or busy); 4 malformed answer.\n";

constexpr std::size_t kSummaryColumn = 32;  // where the commands' summaries start in the help

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, message.c_str(), kProgramName);
    return kExitUsage;
}

bool Print(const std::string& text) {
    return WriteOutput(text);
}

// A whole number of seconds, 1 to kMaxTimeoutSeconds.
std::optional<int> ParseSeconds(const std::string& text) {
    // Six digits at most keep the sum below at 999999 or less, so it cannot overflow an int.
    // Leading zeros count: \"000010\" gives 10, \"0000010\" is refused.
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        // Signs, spaces and decimal points are refused here as well, so \"-5\" and \"1.5\" are not
        // numbers of seconds.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxTimeoutSeconds) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string ProgramHelp() {
    std::string text = std::string("usage: ") + kProgramName +
                       " [OPTIONS] COMMAND [ARGUMENTS]\n"
                       "Runs the Nodulex daemon nodulexd from a shell: its settings over the\n"
                       "configuration port, scans and results over the view port; queries its\n"
                       "inventory history database read-only and brings its schema up to\n"
                       "date.\n\nCommands:\n";
    for (const Command* command : Commands()) {
        // \"  check FILE|-\" is 14 characters long and gets 18 spaces to reach column 32. A line
        // of 32 or more, such as that of changes, moves its summary to the next line.
        std::string line = std::string("  ") + command->name + " " + command->usage;
        // A long usage puts its summary on the next line, in the same column.
        line += line.size() < kSummaryColumn ? std::string(kSummaryColumn - line.size(), ' ')
                                             : "\n" + std::string(kSummaryColumn, ' ');
        text += line + command->summary + "\n";
    }
    return text + "\n" + kOptionsHelp;
}

std::variant<Invocation, int> ParseCommandLine(const std::vector<std::string>& arguments) {
    Invocation invocation;
    GlobalOptions& options = invocation.options;
    const std::span<const std::string> all(arguments);
    std::size_t at = 0;
    for (; at < all.size() && IsOption(all[at]); ++at) {
        const std::string& argument = all[at];
        if (IsHelpOption(argument)) {
            return Print(ProgramHelp()) ? kExitDone : kExitUsage;
        }
        if (IsVersionOption(argument)) {
            return Print(std::string(kProgramName) + " (Nodulex) " + NODULEX_VERSION + "\n")
                       ? kExitDone
                       : kExitUsage;
        }
        std::string value;
        bool matched = false;
        for (const char* name :
             {"--host", "--config-port", "--view-port", "--password-file", "--timeout"}) {
            const OptionMatch match = MatchOption(all, at, name, value);
            if (match == OptionMatch::MissingValue) {
                return Usage(std::string(name) + " needs a value");
            }
            if (match == OptionMatch::No) {
                continue;
            }
            matched = true;
            const std::string_view option = name;
            if (option == "--host") {
                if (value.empty()) {
                    return Usage("--host needs an address");
                }
                options.host = value;
            } else if (option == "--config-port" || option == "--view-port") {
                const std::optional<uint16_t> port = ParsePortNumber(value);
                if (!port) {
                    return Usage(std::string(name) + ": \"" + value +
                                 "\" is not a port 1 to 65535");
                }
                (option == "--config-port" ? options.configPort : options.viewPort) = port;
            } else if (option == "--password-file") {
                options.passwordFile = value;
            } else {
                const std::optional<int> seconds = ParseSeconds(value);
                if (!seconds) {
                    return Usage("--timeout: \"" + value + "\" is not a number of seconds 1 to " +
                                 std::to_string(kMaxTimeoutSeconds));
                }
                options.timeoutSeconds = *seconds;
            }
            break;
        }
        if (!matched) {
            return Usage("unknown option " + argument);
        }
    }
    if (at >= all.size()) {
        return Usage("no command given");
    }
    invocation.command = FindCommand(all[at]);
    if (invocation.command == nullptr) {
        return Usage("unknown command " + all[at]);
    }
    invocation.arguments.assign(all.begin() + static_cast<std::ptrdiff_t>(at) + 1, all.end());
    for (const std::string& argument : invocation.arguments) {
        if (IsHelpOption(argument)) {
            return Print(CommandHelp(*invocation.command)) ? kExitDone : kExitUsage;
        }
    }
    return invocation;
}

}  // namespace nodulex::ctl
