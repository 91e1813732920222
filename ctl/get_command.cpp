// get: the daemon's settings in the readable form, or the profile as the daemon sent it.
#include "common/settings_text.h"
#include "common/wire.h"
#include "ctl/commands.h"
#include "ctl/settings_exchange.h"

namespace nodulex::ctl {

namespace {

// Arguments are judged first, then the host, then the password, so a typing mistake or an unknown
// host ends the command before anyone is asked for a password.
int RunGet(Context& context, std::span<const std::string> arguments) {
    bool raw = false;
    for (const std::string& argument : arguments) {
        if (argument == "--raw") {
            raw = true;
        } else {
            return UsageError(kGetCommand,
                              (IsOption(argument) ? "unknown option " : "unexpected ") + argument);
        }
    }
    const std::optional<Server> server = context.ConfigServer();
    if (!server) {
        return kExitNoConnection;
    }
    // Password has already said why there is none; only the status is left to return.
    const std::optional<std::string> password = context.Password(kCommandGet);
    if (!password) {
        return kExitUsage;
    }
    std::string profile;
    ScanSettings settings;
    if (const int status = FetchSettings(context, *server, *password, profile, &settings);
        status != kExitDone) {
        return status;
    }
    // A failed write has no status of its own and shares kExitUsage; kExitDone is returned only
    // after the flush has succeeded.
    if (!WriteOutput(raw ? profile : FormatSettingsText(settings))) {
        return context.Fail(kExitUsage, "cannot write the settings to standard output");
    }
    return kExitDone;
}

}  // namespace

// The values follow the order of Command's fields. The extern declaration in commands.h gives this
// constant external linkage and lets RunGet name it above.
const Command kGetCommand = {
    "get", "[--raw]", "the daemon's settings, readable (--raw: the profile)",
    "Fetches the daemon's settings with \"Get\" over the configuration port and prints them\n"
    "in the readable form, one setting a line (docs/settings-text.md). Feeding that text to\n"
    "'put' changes nothing.\n"
    "\n"
    "  --raw   print the profile exactly as the daemon sent it\n"
    "\n"
    "Needs the Get password.\n",
    &RunGet};

}  // namespace nodulex::ctl
