#include "ctl/commands.h"

#include <array>
#include <cstdio>

namespace nodulex::ctl {

namespace {

constexpr std::array<const Command*, 11> kCommands = {
    &kGetCommand,     &kPutCommand,   &kSetCommand,    &kCheckCommand,
    &kRunCommand,     &kSeeCommand,   &kHostsCommand,  &kChangesCommand,
    &kHistoryCommand, &kScansCommand, &kUpgradeCommand};

}  // namespace

std::span<const Command* const> Commands() {
    return kCommands;
}

const Command* FindCommand(std::string_view name) {
    for (const Command* command : kCommands) {
        if (name == command->name) {
            return command;
        }
    }
    return nullptr;
}

std::string CommandHelp(const Command& command) {
    return std::string("usage: ") + kProgramName + " [OPTIONS] " + command.name + " " +
           command.usage + "\n" + command.summary + "\n\n" + command.help;
}

int UsageError(const Command& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\nTry '%s %s --help'.\n", kProgramName, command.name,
                 message.c_str(), kProgramName, command.name);
    return kExitUsage;
}

// `at` must be a valid index. Without a match, or with the value missing, `at` and `value` stay as
// they were.
OptionMatch MatchOption(std::span<const std::string> arguments, std::size_t& at,
                        std::string_view name, std::string& value) {
    const std::string_view argument = arguments[at];
    if (argument == name) {
        if (at + 1 >= arguments.size()) {
            return OptionMatch::MissingValue;
        }
        // The next argument is taken whatever it looks like, even if it starts with a dash.
        value = arguments[++at];
        return OptionMatch::Yes;
    }
    // For \"--since=7d\" the character at index 7 is '=' and the value starts at 8; \"--sincere\"
    // fails this test.
    if (argument.size() > name.size() && argument.starts_with(name) &&
        argument[name.size()] == '=') {
        value = argument.substr(name.size() + 1);
        return OptionMatch::Yes;
    }
    return OptionMatch::No;
}

bool IsOption(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

std::optional<QueryFormat> FormatOption(const Command& command, OptionMatch match,
                                        std::string_view value, int& status) {
    if (match != OptionMatch::MissingValue) {
        if (value == "text") {
            return QueryFormat::kText;
        }
        if (value == "json") {
            return QueryFormat::kJson;
        }
        if (value == "ndjson") {
            return QueryFormat::kNdjson;
        }
        if (value == "csv") {
            return QueryFormat::kCsv;
        }
    }
    status = UsageError(command, "--format takes text, json, ndjson or csv");
    return std::nullopt;
}

}  // namespace nodulex::ctl
