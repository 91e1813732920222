// put: sends settings in the readable form, or a raw profile, to the daemon.
#include "common/wire.h"
#include "ctl/commands.h"
#include "ctl/settings_exchange.h"
#include "ctl/settings_input.h"

namespace nodulex::ctl {

namespace {

// Sending comes last, so a bad argument, a missing server, a missing password or unusable input
// ends the command before any settings go out, each with its own exit status.
int RunPut(Context& context, std::span<const std::string> arguments) {
    // The size is tested first, so arguments[0] is read only when it exists; the message below
    // keeps the same order. Two plain names get "one file, or - for standard input", while a
    // leading unknown option is named even when more arguments follow it.
    if (arguments.size() != 1 || (IsOption(arguments[0]))) {
        return UsageError(kPutCommand, arguments.empty() ? "no file given"
                                       : IsOption(arguments[0])
                                           ? "unknown option " + arguments[0]
                                           : "one file, or - for standard input");
    }
    const std::optional<Server> server = context.ConfigServer();
    if (!server) {
        return kExitNoConnection;
    }
    // Asked before the file is read: standard input may be the terminal.
    const std::optional<std::string> password = context.Password(kCommandPut);
    if (!password) {
        return kExitUsage;
    }
    const std::optional<SettingsInput> input = ReadSettingsInput(context, arguments[0]);
    if (!input) {
        return kExitUsage;
    }
    // The record pointer is null when the input carries no record, and otherwise points into
    // `input`, which lives until the call returns. The Get password is handed on untested: unlike
    // the Put password, a missing one does not stop the command here.
    return SendSettings(context, *server, *password, input->profile,
                        input->record ? &*input->record : nullptr,
                        context.QuietPassword(kCommandGet));
}

}  // namespace

const Command kPutCommand = {
    "put", "FILE|-", "send settings, readable or a raw profile",
    "Reads FILE (- for standard input), checks it as 'check' does, and sends it to the daemon\n"
    "with \"Put\" over the configuration port. The readable form (docs/settings-text.md) is the\n"
    "whole set of settings: a setting that the file does not name gets its default. A file\n"
    "whose first line that is not blank or a comment opens a section (\"[Nodulex]\") is a\n"
    "profile and is sent as it is.\n"
    "\n"
    "The daemon answers no Put. When the Get password is at hand as well (password file or\n"
    "NODULEX_GET_PASSWORD), the settings are read back to make sure that the daemon took\n"
    "them; a wrong Put password then shows as exit status 3.\n"
    "\n"
    "Needs the Put password.\n",
    &RunPut};

}  // namespace nodulex::ctl
