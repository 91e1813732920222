// The end of every scan: logs, the newest log published for "See", the post-scan script, the
// result files, a configuration that waited for the scan, and the timer for the next scan.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

void CompleteScan(DaemonState& state);

// "Nodulex-%Y%m%d-%H%M%S.Log" for a scan's start time.
std::string PerScanLogName(const std::tm& scanStartTime);

// Applies the requested interfaces and rewrites "NODULEX.INI", with the settings busy meanwhile.
void ApplyPendingSettings(DaemonState& state);

// A daemon has no desktop to ask for a file name: the prompt never yields one.
bool PromptSaveFileName(const char* title, char (&name)[kPathSize]);

}  // namespace nodulex
