// nodulexctl's own command line: the global options, then a command and its arguments.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ctl/commands.h"
#include "ctl/context.h"

namespace nodulex::ctl {

struct Invocation {
    GlobalOptions options;
    const Command* command = nullptr;
    std::vector<std::string> arguments;  // after the command's name
};

// The invocation, or the exit status when the command line has been answered already (--help,
// --version, a usage error, which is said on standard error).
std::variant<Invocation, int> ParseCommandLine(const std::vector<std::string>& arguments);

// `nodulexctl --help`.
std::string ProgramHelp();

}  // namespace nodulex::ctl
