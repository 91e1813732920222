#include "daemon/packet/arp_socket.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/readiness.h"

namespace nodulex {

namespace {

// Room for the answers of a wide window between two reads: a queued ARP packet takes about
// 1 kB of socket memory. The larger queue needs CAP_NET_ADMIN, which the sweep has.
constexpr int kCaptureQueueBytes = 2 << 20;

}  // namespace

bool PacketArpSocket::Open(int kernelIndex) {
    Close();
    // Protocol 0 until bound: the socket receives nothing from other interfaces meanwhile.
    socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) {
        return false;
    }
    const int queue = kCaptureQueueBytes;
    if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    // Our own requests would only be passed over; older kernels lack the option and Receive
    // passes them over anyway.
    const int ignore = 1;
    setsockopt(socket_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ARP);
    local.sll_ifindex = kernelIndex;
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    return true;
}

int PacketArpSocket::WaitReadable(std::chrono::microseconds timeout) {
    return nodulex::WaitReadable(socket_, timeout);
}

long ReceiveIncomingPacket(int socket, std::span<uint8_t> buffer, uint16_t& protocol,
                           std::array<uint8_t, 6>* source) {
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t length =
            recvfrom(socket, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        // A kernel without PACKET_IGNORE_OUTGOING shows our own packets too.
        if (from.sll_pkttype != PACKET_OUTGOING) {
            protocol = from.sll_protocol;
            if (source != nullptr) {
                source->fill(0);
                if (from.sll_halen == source->size()) {
                    std::copy_n(from.sll_addr, source->size(), source->begin());
                }
            }
            return static_cast<long>(length);
        }
    }
}

long PacketArpSocket::Receive(std::span<uint8_t> buffer) {
    uint16_t protocol = 0;
    return ReceiveIncomingPacket(socket_, buffer, protocol);
}

void PacketArpSocket::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

}  // namespace nodulex
