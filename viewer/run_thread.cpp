/*
 * Sends one command block over a connection of its own and resets the run event on either way out,
 * because the event counts as a pending request for as long as it stays posted.
 */
#include "viewer/run_thread.h"

#include <unistd.h>

#include "common/ui/server_connection.h"
#include "common/wire.h"
#include "viewer/fetch_thread.h"

namespace nodulex::viewer {

void RunScan(ViewerState& state, NotificationSink& sink, int cancelFd) {
    const int connection = ConnectToServer(state.runAddress, cancelFd);
    if (connection < 0) {
        state.messageText.Set(kConnectErrorText);
        sink.Post(Notification::ShowWarning);
        state.runEvent.Reset();
        return;
    }
    SendCommandBlock(connection, BuildCommandBlock(kCommandRun, state.runPassword.text));
    close(connection);
    state.runEvent.Reset();
}

}  // namespace nodulex::viewer
