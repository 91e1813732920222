/*
 * Turns a failed LoadSettings into one operator note, joining the described ProfileError with the
 * caller's consequence, and passes the success or failure on.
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

}  // namespace nodulex
