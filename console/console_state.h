// What the console keeps for its whole run: the daemon's configuration-port address, the one
// settings record and the name of its local working copy.
#pragma once

#include <netinet/in.h>

#include <string>

#include "common/scan_settings.h"

namespace nodulex::console {

inline constexpr char kLocalProfileName[] = "NODULEX.CFR";

struct ConsoleState {
    sockaddr_in server{};  // family, port and address in network byte order
    ScanSettings settings;
    std::string localProfile = kLocalProfileName;
    bool settingsFetched = false;  // a "Read" has brought the daemon's settings in this run
};

// Writes the whole record to the local working copy. A copy that is no longer a profile (so
// that it cannot be updated key by key) is replaced by a fresh one; when even that fails, no
// copy is left, so that a later "Write" never sends stale settings as if they were the record.
bool WriteLocalProfile(const std::string& fileName, const ScanSettings& settings);

}  // namespace nodulex::console
