// check: validates a settings file offline, saying what is wrong with each refused line.
#include "ctl/commands.h"
#include "ctl/settings_input.h"

namespace nodulex::ctl {

namespace {

// Takes exactly one argument. A lone \"-\" passes, because IsOption wants at least two characters.
int RunCheck(Context& context, std::span<const std::string> arguments) {
    if (arguments.size() != 1 || IsOption(arguments[0])) {
        // The empty case is tested first because the other two read arguments[0]. \"-x a.txt\" is
        // told of the unknown option, \"a.txt b.txt\" that one file is expected.
        return UsageError(kCheckCommand, arguments.empty() ? "no file given"
                                         : IsOption(arguments[0])
                                             ? "unknown option " + arguments[0]
                                             : "one file, or - for standard input");
    }
    // Only success or failure matters here; the settings that were read are dropped.
    if (!ReadSettingsInput(context, arguments[0])) {
        return kExitUsage;
    }
    // If the \"ok\" line cannot be written, the exit status says so, and a script does not take
    // silence for success.
    if (!WriteOutput(InputName(arguments[0]) + ": ok\n")) {
        return kExitUsage;
    }
    return kExitDone;
}

}  // namespace

const Command kCheckCommand = {
    "check", "FILE|-", "check a readable settings file offline",
    "Reads FILE (- for standard input) in the readable form (docs/settings-text.md) and checks\n"
    "every value with the rules the configuration console applies: the address ranges and the\n"
    "values the daemon's time limits can take. Every refused line is named with its number\n"
    "and setting, and the exit status is 1; a good file prints \"FILE: ok\". A profile is\n"
    "checked for its form. Nothing is sent.\n"
    "\n"
    "What only the daemon's machine can tell is not checked: whether an interface address is\n"
    "one of its LAN interfaces, and whether a host range fits that interface's subnet.\n",
    &RunCheck};

}  // namespace nodulex::ctl
