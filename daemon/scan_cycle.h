// The scan thread: waits for a request, runs the phases in order, completes the scan.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

// Waits for `scanEvent`, then scans, or skips the scan while the settings are busy. Returns
// whether a scan ran.
bool WaitAndScan(DaemonState& state);
// The body of the scan thread; never returns.
[[noreturn]] void ScanCycle(DaemonState& state);

// The phases of one scan, from the requester query to "Scan ended".
void RunScan(DaemonState& state);

// "Network(s) - ..." for the coming scan, and the own-address rows.
void AppendOwnAddresses(DaemonState& state);

}  // namespace nodulex
