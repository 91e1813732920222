// How many per-scan logs the daemon keeps. By default every one stays; with "--keep-logs N"
// the completion step removes the oldest beyond the newest N after each new one.
#pragma once

#include <string>
#include <vector>

namespace nodulex {

struct DaemonState;

inline constexpr int kKeepAllLogs = 0;          // no limit: per-scan logs accumulate
inline constexpr int kMaxKeptLogs = 1'000'000;  // about ten years at the shortest interval

// Removes from `folder` the per-scan logs beyond the newest `keep`, ordered by the time in
// their names. Only regular files whose names are exactly per-scan log names are counted or
// removed; links, folders and look-alikes stay. A name in `spared` (the log "See" serves) is
// never removed and counts as one of the `keep`, wherever its time puts it. When removals
// fail for a reason other than the file being gone already, one line tells the operator.
// Returns how many logs were removed. `keep` kKeepAllLogs removes nothing.
int RemoveOldPerScanLogs(const std::string& folder, int keep,
                         const std::vector<std::string>& spared);

// The completion's part, after the per-scan log `newest` was written: trims the working
// directory to `keepLogs`, sparing `newest` and the log that `lastLogName` names.
void TrimPerScanLogs(DaemonState& state, const std::string& newest);

}  // namespace nodulex
