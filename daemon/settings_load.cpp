/*
 * Words the operator's lines about settings. The first function loads a profile and reports a
 * failure itself; the second only builds its text and leaves the telling to the caller.
 */
#include "daemon/settings_load.h"

#include "daemon/operator_note.h"

namespace nodulex {

bool LoadSettingsTellingOperator(const std::string& fileName, ScanSettings& settings,
                                 RequestedInterfaces& requested, std::string_view consequence) {
    ProfileError error;
    if (LoadSettings(fileName, settings, requested, &error)) {
        return true;
    }
    NoteToOperator(DescribeProfileError(fileName, error) + "; " + std::string(consequence));
    return false;
}

std::string NothingToScanNote(const RequestedInterfaces& requested, const ScanSettings& settings,
                              const std::string& settingsFile) {
    // One of the two is enough: no interface but one ping range gives an empty note.
    if (requested.NumIPaddr > 0 || settings.NumPing > 0) {
        return {};
    }
    const std::string what =
        "nothing to scan: no interface and no ping range is set, so each scan finds only this "
        "machine's own addresses; ";
    const std::string command = "nodulexctl set 'interface=ADDRESS'";
    // Without a settings file the command comes first; with one, the advice names that file and
    // the reload it needs, and the command comes second.
    if (settingsFile.empty()) {
        return what + "set one with " + command +
               " or with an \"interface = ADDRESS\" line in a settings file (--settings FILE)";
    }
    return what + "add an \"interface = ADDRESS\" line to " + settingsFile +
           " and reload (SIGHUP), or set one with " + command;
}

}  // namespace nodulex
