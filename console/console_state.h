// What the console keeps for its whole run: the daemon's configuration-port address, the one
// settings record and the name of its local working copy.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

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

// What follows from a working copy that is there but cannot be used, in the operator's warning:
// at start-up, and after a "Read" whose file arrived whole.
inline constexpr char kLocalProfileIgnored[] =
    "The settings in it are not used: the defaults are shown, and the next Ok or Write "
    "replaces the file.";
inline constexpr char kReceivedProfileIgnored[] =
    "The settings received from the daemon cannot be used: the settings shown are unchanged.";

// Loads the local working copy into the record (the console's LoadSettings). For a copy that is
// there but cannot be read or does not parse, returns the warning for the operator: the file,
// its first bad line and what is wrong with it, then `consequence`; otherwise an empty text.
std::string LoadLocalProfile(ConsoleState& state, std::string_view consequence);

}  // namespace nodulex::console
