// The run thread: "Run" requests that start a scan on the daemon.
#pragma once

#include "viewer/notifications.h"
#include "viewer/viewer_state.h"

namespace nodulex::viewer {

// Carries out one request that the run event asked for and resets the event: the 20-byte
// "Run" block with the RUN password, nothing read back (a wrong password and a started scan
// look the same from here). A failed connection shows "Error in connect".
void RunScan(ViewerState& state, NotificationSink& sink, int cancelFd = -1);

}  // namespace nodulex::viewer
