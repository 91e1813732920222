/*
 * Wraps one IPv4 datagram socket whose descriptor is the only state, -1 meaning closed. Open comes
 * first; on a closed socket Send does nothing, while EnableBroadcast and Receive report failure.
 */
#include "daemon/netbios/udp_socket.h"

#include "common/readiness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace nodulex {

bool LinuxUdpSocket::Open() {
    // Opening again first releases the descriptor held so far, which would otherwise leak.
    Close();
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return socket_ >= 0;
}

bool LinuxUdpSocket::EnableBroadcast() {
    const int on = 1;
    return socket_ >= 0 && setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

void LinuxUdpSocket::Send(const sockaddr_in& destination, std::span<const uint8_t> datagram) {
    if (socket_ < 0) {
        return;
    }
    // Only a send interrupted by a signal is repeated; any other error drops the datagram
    // silently.
    while (sendto(socket_, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0 &&
           errno == EINTR) {
    }
}

int LinuxUdpSocket::WaitReadable(int timeoutMs) {
    return nodulex::WaitReadable(socket_, timeoutMs);
}

long LinuxUdpSocket::Receive(std::span<uint8_t> buffer, uint32_t& sender) {
    if (socket_ < 0) {
        return -1;
    }
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t length = recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
        // An empty datagram is valid in UDP, so length 0 counts as success.
        if (length >= 0) {
            sender = from.sin_addr.s_addr;
            return static_cast<long>(length);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

void LinuxUdpSocket::Close() {
    if (socket_ >= 0) {
        close(socket_);
        // Resetting to -1 lets the destructor follow an explicit Close without closing a reused
        // descriptor number.
        socket_ = -1;
    }
}

}  // namespace nodulex
