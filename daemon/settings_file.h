// The daemon's settings from a file in the readable form (docs/settings-text.md), which
// "--settings FILE" names: read in place of NODULEX.INI at start and again on SIGHUP.
#pragma once

#include <optional>
#include <string>

#include "common/scan_settings.h"

namespace nodulex {

// A settings file that cannot be used at start ends the daemon with this status, as a bad
// command line does: the service manager does not retry until the file is mended.
inline constexpr int kBadSettingsFileExitCode = 1;

struct FileSettings {
    ScanSettings settings;  // the scalar settings; no live interface
    RequestedInterfaces requested;
};

// Reads `path`, taken only as a regular file of one name, never through a link and never
// waiting on it. The settings, or std::nullopt with `error` set to one line for the operator:
// the file and why it cannot be read, or its first refused line with the line's number.
std::optional<FileSettings> ReadSettingsFile(const std::string& path, std::string& error);

}  // namespace nodulex
