// Temporary files that a rewrite cut short left behind: the daemon was killed between making
// one and renaming it over its file. Start-up removes those of the daemon's own files, and only
// those: a name is removed only when it is exactly one of the daemon's file names, the
// temporary infix and six random characters.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/scan_settings.h"

namespace nodulex {

// Removes from `folder` every regular file whose name is `base`, `infix` and six random
// characters for a `base` that `isOurs` accepts. Returns how many it removed.
int RemoveTemporariesIn(const std::string& folder, std::string_view infix,
                        const std::function<bool(std::string_view base)>& isOurs);

// The temporaries of the per-scan logs, "NODULEX.INI", "NODULEX.CFG" and the changes files in
// the working directory, and of the files that `HTMLpath` and `TEXTpath` name.
void RemoveLeftoverTemporaries(const ScanSettings& settings);

}  // namespace nodulex
