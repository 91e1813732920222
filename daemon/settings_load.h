// Loading a settings profile of the daemon's ("NODULEX.INI" at start, "NODULEX.CFG" after a
// "Put"), telling the operator when the file is there but cannot be used.
#pragma once

#include <string>
#include <string_view>

#include "common/scan_settings.h"

namespace nodulex {

// What follows from a profile that cannot be used, in the operator's line.
inline constexpr char kMainProfileIgnored[] = "the file is ignored and the default settings apply";
inline constexpr char kReceivedProfileIgnored[] =
    "the received settings are ignored and those in use stay";

// LoadSettings in the daemon's form. A file that cannot be read or does not parse leaves the
// settings as they were (the clamps still run) and gives one line on standard error naming the
// file, the first bad line and what is wrong, then `consequence`. An absent file is no error.
bool LoadSettingsTellingOperator(const std::string& fileName, ScanSettings& settings,
                                 RequestedInterfaces& requested, std::string_view consequence);

// The operator's line when the settings name neither an interface nor a ping range, so that
// every scan finds only the machine's own addresses; "" when they name one. `settingsFile`:
// the file given with --settings, or "" for none.
std::string NothingToScanNote(const RequestedInterfaces& requested, const ScanSettings& settings,
                              const std::string& settingsFile);

}  // namespace nodulex
