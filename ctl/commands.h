// The commands of nodulexctl, one file each, and what they share for their own options.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ctl/context.h"

namespace nodulex::ctl {

struct Command {
    const char* name;
    const char* usage;    // what follows the command's name in its usage line
    const char* summary;  // one line for the program's help
    const char* help;     // the rest of `nodulexctl NAME --help`
    int (*run)(Context& context, std::span<const std::string> arguments);
};

extern const Command kGetCommand;
extern const Command kPutCommand;
extern const Command kSetCommand;
extern const Command kCheckCommand;
extern const Command kRunCommand;
extern const Command kSeeCommand;
extern const Command kHostsCommand;
extern const Command kChangesCommand;
extern const Command kHistoryCommand;
extern const Command kScansCommand;
extern const Command kUpgradeCommand;

std::span<const Command* const> Commands();
const Command* FindCommand(std::string_view name);
// `nodulexctl NAME --help`.
std::string CommandHelp(const Command& command);
// Says what is wrong with a command's arguments and how to get its help; returns kExitUsage.
int UsageError(const Command& command, const std::string& message);

enum class OptionMatch { No, Yes, MissingValue };
// Whether arguments[at] is option `name` with a value, as "--name VALUE" or "--name=VALUE";
// on Yes, `value` holds it and `at` is on the last argument used.
OptionMatch MatchOption(std::span<const std::string> arguments, std::size_t& at,
                        std::string_view name, std::string& value);
// Whether `argument` is an option (starts with "-" and is not "-" alone).
bool IsOption(std::string_view argument);

// What --format chooses: aligned text, JSON, JSON one object a line (ndjson) or CSV.
enum class QueryFormat { kText, kJson, kNdjson, kCsv };
// The value of a --format that MatchOption found; std::nullopt after the usage error, whose
// exit status is in `status`.
std::optional<QueryFormat> FormatOption(const Command& command, OptionMatch match,
                                        std::string_view value, int& status);

}  // namespace nodulex::ctl
