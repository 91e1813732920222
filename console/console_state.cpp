/*
 * Saves and loads the local copy of the settings: a failed save is retried once after deleting the
 * file, and a failed load becomes a text for the operator.
 */
#include "console/console_state.h"

#include <unistd.h>

namespace nodulex::console {

bool WriteLocalProfile(const std::string& fileName, const ScanSettings& settings) {
    if (SaveSettings(fileName, settings)) {
        return true;
    }
    // The result of unlink is ignored, so a file that was never there does not stop the retry.
    unlink(fileName.c_str());
    if (SaveSettings(fileName, settings)) {
        return true;
    }
    unlink(fileName.c_str());
    return false;
}

std::string LoadLocalProfile(ConsoleState& state, std::string_view consequence) {
    ProfileError error;
    if (LoadSettings(state.localProfile, state.settings, &error)) {
        return std::string();
    }
    return DescribeProfileError(state.localProfile, error) + "\n\n" + std::string(consequence);
}

}  // namespace nodulex::console
