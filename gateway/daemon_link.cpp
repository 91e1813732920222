/*
 * Opens connections to the daemon under two time limits, one for each connection and one for the
 * whole conversation. Connect starts the shared clock, takes the smaller of the two limits and
 * passes it to ConnectToDaemon, which connects without blocking and lets WaitConnected wait for
 * the outcome.
 */
#include "gateway/daemon_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/server_address.h"

namespace nodulex {
namespace {

// Waits until a connection in progress is made or has failed, for at most `timeoutMs`.
bool WaitConnected(int connection, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Fixed before the loop, so a signal that interrupts poll does not restart the full wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Rounded up, so that with 0.4 ms left poll sleeps 1 ms instead of returning at once.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{connection, POLLOUT, 0};
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            // A failed connection also wakes poll; only SO_ERROR tells the two apart.
            return getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

void ConversationClock::Start() {
    // Later connections keep the first end time, so they share one allowance.
    if (!end_) {
        end_ = Clock::now() + std::chrono::milliseconds(totalMs_);
    }
}

int ConversationClock::RemainingMs() const {
    if (!end_) {
        return totalMs_;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

std::optional<sockaddr_in> SocketDaemonLink::Resolve(const std::string& host) {
    return ResolveServerAddress(host);
}

int SocketDaemonLink::Connect(const sockaddr_in& server) {
    clock_.Start();
    const int left = clock_.RemainingMs();
    // With the default limits and 27000 ms spent, 3000 ms remain, and that replaces the 5000 ms
    // connect limit.
    return left > 0 ? ConnectToDaemon(server, std::min(limits_.connectMs, left)) : -1;
}

int ConnectToDaemon(const sockaddr_in& server, int timeoutMs) {
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connection < 0) {
        return -1;
    }
    const bool connected =
        connect(connection, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ||
        (errno == EINPROGRESS && WaitConnected(connection, timeoutMs));
    // Every later read waits for data first, and the one send is a 20-byte block into an
    // empty buffer: the connection can go back to blocking.
    const int flags = fcntl(connection, F_GETFL);
    if (!connected || flags < 0 || fcntl(connection, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

}  // namespace nodulex
