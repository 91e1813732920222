// set: reads the daemon's settings, changes the named ones and sends them back.
#include <vector>

#include "common/settings_text.h"
#include "common/wire.h"
#include "ctl/commands.h"
#include "ctl/settings_exchange.h"

namespace nodulex::ctl {

namespace {

// Applies the assignments twice: first to a scratch record, to find mistakes while nothing has
// been asked for, then to the settings fetched from the daemon. What is sent is that complete
// fetched set with the changes in it, which is how the settings not named keep their values.
int RunSet(Context& context, std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return UsageError(kSetCommand, "no NAME=VALUE given");
    }
    for (const std::string& argument : arguments) {
        if (IsOption(argument)) {
            return UsageError(kSetCommand, "unknown option " + argument);
        }
    }
    // The assignments are checked before anything is asked for or sent.
    ScanSettings scratch;
    std::vector<SettingsTextError> errors;
    // Only the verdict and the errors of this pass matter; the values in `scratch` are thrown
    // away.
    if (!ApplySettingAssignments(scratch, arguments, errors)) {
        for (const SettingsTextError& error : errors) {
            context.Note(DescribeSettingsTextError("set argument " + std::to_string(error.line) +
                                                       " (" + arguments[error.line - 1] + ")",
                                                   {0, error.setting, error.reason}));
        }
        return kExitUsage;
    }
    const std::optional<Server> server = context.ConfigServer();
    if (!server) {
        return kExitNoConnection;
    }
    const std::optional<std::string> getPassword = context.Password(kCommandGet);
    if (!getPassword) {
        return kExitUsage;
    }
    // The Put password is asked for before the fetch, although it is needed only at the end, so
    // that a missing one stops the command before any exchange.
    const std::optional<std::string> putPassword = context.Password(kCommandPut);
    if (!putPassword) {
        return kExitUsage;
    }
    std::string profile;
    ScanSettings settings;
    // Zero progress is made on failure: the status from FetchSettings is returned as it is, and
    // nothing is sent back.
    if (const int status = FetchSettings(context, *server, *getPassword, profile, &settings);
        status != kExitDone) {
        return status;
    }
    if (!ApplySettingAssignments(settings, arguments, errors)) {
        // The lists start afresh and the scalars stand alone, so what passed above passes here.
        for (const SettingsTextError& error : errors) {
            context.Note(DescribeSettingsTextError("set argument " + std::to_string(error.line),
                                                   {0, error.setting, error.reason}));
        }
        return kExitUsage;
    }
    // The record goes along both as profile text and as a pointer to `settings`. The Get password
    // was required above, so here, unlike in put, it is present at every call.
    return SendSettings(context, *server, *putPassword, FormatSettingsProfile(settings), &settings,
                        getPassword);
}

}  // namespace

const Command kSetCommand = {
    "set", "NAME=VALUE ...", "change the named settings (get, change, put)",
    "Reads the daemon's settings, changes the named ones and sends them back; the others stay\n"
    "as they are. NAME is a setting of the readable form (docs/settings-text.md): a scalar by\n"
    "its profile name (ArpTO=3, AutoRun=yes, HTMLpath=/srv/www/nodulex.htm), or\n"
    "interface=\"ADDRESS [RANGE ...]\" and ping=RANGE, which replace that whole list when given\n"
    "(give them more than once for more entries; an empty value empties the list), or\n"
    "netbios-interfaces=\"0 1\". Every value is checked before anything is sent, and the\n"
    "settings are read back afterwards to make sure the daemon took them.\n"
    "\n"
    "Needs the Get and Put passwords.\n",
    &RunSet};

}  // namespace nodulex::ctl
