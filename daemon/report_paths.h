// The report paths of the settings ("HTMLpath", "TEXTpath") may name any file the daemon may
// write but its own: a report written over the password file, a profile, the post-scan script,
// the services file, the manufacturer list or a log would replace it. A path that leads to one
// of those is refused, when the settings are loaded and again before each report is written
// (a link may be planted in between), and the report goes to its default name instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/scan_settings.h"

namespace nodulex {

// Whether `name` (a name without a folder) is that of one of the daemon's own files in its
// working directory. Names are compared exactly, as the file system does on Linux.
bool IsOwnFileName(std::string_view name);

// Whether a report written to `path` would replace one of the daemon's own files in
// `workingFolder`: the path's folder, once resolved, is the working directory and its name is
// one of theirs; or the file a symbolic link at the path leads to is; or the path reaches an
// existing own file by another name (a hard link, the file an own link such as "oui.lst" names,
// a folder that folds case). A relative `path` is taken from `workingFolder`.
bool WritesOwnFile(const std::string& path, const std::string& workingFolder = ".");

// One of the two report path settings.
struct ReportPathSetting {
    const char* key;     // the profile key, as the operator knows it
    const char* report;  // what is written there
    char (ScanSettings::*field)[kPathSize];
};
inline constexpr ReportPathSetting kHtmlPathSetting{"HTMLpath", "HTML report",
                                                    &ScanSettings::HTMLpath};
inline constexpr ReportPathSetting kTextPathSetting{"TEXTpath", "text report",
                                                    &ScanSettings::TEXTpath};

// The file the report of `setting` goes to for `path`: `path` itself, or, when that would
// replace one of the daemon's own files, the setting's default name; std::nullopt when that
// too would (or `path` is the default). A refusal is told in one line on standard error.
std::optional<std::string> SafeReportPath(const ReportPathSetting& setting, const std::string& path,
                                          const std::string& workingFolder = ".");

// Puts the default name in place of each report path of `settings` that SafeReportPath
// refuses, so that the record in use, a "Get" and "NODULEX.INI" show where the report goes.
void RefuseOwnFileReportPaths(ScanSettings& settings, const std::string& workingFolder = ".");

}  // namespace nodulex
