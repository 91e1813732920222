// The fetch thread: "See" requests to the daemon's view port, their result file kept as the
// local copy "Nodulex.Tmp" and read into the row store.
#pragma once

#include "viewer/notifications.h"
#include "viewer/viewer_state.h"

namespace nodulex::viewer {

inline constexpr char kConnectErrorText[] = "Error in connect";

// Carries out one fetch that the fetch event asked for and resets the event at its end. A fetch
// that cannot connect shows "Error in connect"; one whose transfer fails (wrong password, no
// scan published, a daemon that stops sending) shows nothing and leaves no local copy. A
// successful one announces the header and each row, and sets resultsAvailable. Every attempt
// ends with FetchDone. `cancelFd` as for ConnectToServer.
void FetchResults(ViewerState& state, NotificationSink& sink, int cancelFd = -1);

}  // namespace nodulex::viewer
