// The end of every scan: logs, the newest log published for "See", the post-scan script, the
// result files, a configuration that waited for the scan, and the timer for the next scan.
#pragma once

#include <string_view>

#include "daemon/daemon_state.h"

namespace nodulex {

void CompleteScan(DaemonState& state);

// "Nodulex-%Y%m%d-%H%M%S.Log" for a scan's start time.
std::string PerScanLogName(const std::tm& scanStartTime);
// Whether `name` is one that PerScanLogName gives (for years 1000 to 9999).
bool IsPerScanLogName(std::string_view name);

// `settingsBusy` counts its holders: a "Get" on the configuration thread and the completion step
// on the scan thread may hold it at the same time, and each gives back only its own claim.
//
// Rebuilds the live interfaces from the requested ones and rewrites "NODULEX.INI", for a caller
// that holds a claim on `settingsBusy`. A configuration left pending meanwhile (it found the
// settings busy) is applied as well; then the claim is given back, in one step with the test.
void ApplyClaimedSettings(DaemonState& state);
// The completion's part: applies a configuration that waited for the scan, if there is one.
void ApplyPendingSettings(DaemonState& state);

// A daemon has no desktop to ask for a file name: the prompt never yields one.
bool PromptSaveFileName(const char* title, char (&name)[kPathSize]);

}  // namespace nodulex
