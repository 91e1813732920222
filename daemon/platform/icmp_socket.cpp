/*
 * Sends and receives ICMP over one raw IPv4 descriptor, where -1 means closed; Open must succeed
 * before datagrams can flow.
 */
#include "daemon/platform/icmp_socket.h"

#include "common/readiness.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace nodulex {

bool RawIcmpSocket::Open() {
    // Reopening would otherwise leak the earlier descriptor.
    Close();
    socket_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    return socket_ >= 0;
}

void RawIcmpSocket::Send(uint32_t address, std::span<const uint8_t> message) {
    if (socket_ < 0) {
        return;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = 0;
    destination.sin_addr.s_addr = address;
    // Only an interrupted send is repeated; any other failure ends the loop unreported.
    while (sendto(socket_, message.data(), message.size(), 0,
                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0 &&
           errno == EINTR) {
    }
}

int RawIcmpSocket::WaitReadable(std::chrono::microseconds timeout) {
    // Qualified, since the member's own name hides the free function.
    return nodulex::WaitReadable(socket_, timeout);
}

long RawIcmpSocket::Receive(std::span<uint8_t> buffer) {
    if (socket_ < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t length = recv(socket_, buffer.data(), buffer.size(), 0);
        if (length >= 0 || errno != EINTR) {
            return static_cast<long>(length);
        }
    }
}

void RawIcmpSocket::Close() {
    if (socket_ >= 0) {
        close(socket_);
        // Lets the destructor call Close again without closing a reused descriptor number.
        socket_ = -1;
    }
}

}  // namespace nodulex
