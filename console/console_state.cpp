#include "console/console_state.h"

#include <unistd.h>

namespace nodulex::console {

bool WriteLocalProfile(const std::string& fileName, const ScanSettings& settings) {
    if (SaveSettings(fileName, settings)) {
        return true;
    }
    unlink(fileName.c_str());
    if (SaveSettings(fileName, settings)) {
        return true;
    }
    unlink(fileName.c_str());
    return false;
}

}  // namespace nodulex::console
