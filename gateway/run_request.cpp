// "Run": asks the daemon for a scan before the page is built.
#include <unistd.h>

#include "common/wire.h"
#include "gateway/daemon_link.h"

namespace nodulex {

bool SocketDaemonLink::SendRun(const sockaddr_in& server, std::string_view password) {
    const int connection = Connect(server);
    if (connection < 0) {
        return false;
    }
    // A wrong password is not told apart: the daemon just closes without starting a scan.
    SendCommandBlock(connection, BuildCommandBlock(kCommandRun, password));
    close(connection);
    return true;
}

}  // namespace nodulex
