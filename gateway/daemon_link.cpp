#include "gateway/daemon_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/server_address.h"

namespace nodulex {

std::optional<sockaddr_in> SocketDaemonLink::Resolve(const std::string& host) {
    return ResolveServerAddress(host);
}

int ConnectToDaemon(const sockaddr_in& server) {
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        return -1;
    }
    if (connect(connection, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

}  // namespace nodulex
