// "See": fetches the daemon's newest result file into the request's temporary file.
#include <unistd.h>

#include "common/wire.h"
#include "gateway/daemon_link.h"

namespace nodulex {

FetchOutcome SocketDaemonLink::FetchResultFile(const sockaddr_in& server, std::string_view password,
                                               const std::string& fileName) {
    const int connection = ConnectToDaemon(server);
    if (connection < 0) {
        return FetchOutcome::ConnectFailed;
    }
    if (!SendCommandBlock(connection, BuildCommandBlock(kCommandSee, password))) {
        close(connection);
        return FetchOutcome::ReceiveFailed;
    }
    // One page per process and nobody waiting behind it: no pause between chunks. The file is
    // created only where nothing of that name exists, so a planted file or link is never
    // written through; ReceiveFile deletes what it created when the transfer fails.
    const bool received =
        ReceiveFile(connection, fileName, {.pauseBeforeChunk = false, .exclusive = true});
    return received ? FetchOutcome::Received : FetchOutcome::ReceiveFailed;
}

}  // namespace nodulex
