/*
 * Opens the socket non-blocking so that the wait for the connection can also watch a cancel
 * descriptor, then switches it back to blocking for the caller. Failures after the socket is
 * created close it before returning -1.
 */
#include "common/ui/server_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nodulex {
namespace {

// Waits for a non-blocking connect to finish; false when it failed or was cancelled.
bool WaitConnected(int socketFd, int cancelFd) {
    pollfd waits[2] = {{socketFd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    const nfds_t count = cancelFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = poll(waits, count, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Cancelling wins even if the connection completes in the same poll. Any event counts, so
        // a pipe whose write end is closed cancels too.
        if (ready <= 0 || (count == 2 && waits[1].revents != 0)) {
            return false;
        }
        // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        return getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

}  // namespace

int ConnectToServer(const sockaddr_in& address, int cancelFd) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in target = address;
    target.sin_family = AF_INET;
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 ||
        (errno == EINPROGRESS && WaitConnected(fd, cancelFd));
    const int flags = fcntl(fd, F_GETFL);
    if (!connected || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace nodulex
