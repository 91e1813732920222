#include "daemon/packet/arp_sender.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/readiness.h"
#include "daemon/packet/arp_socket.h"

namespace nodulex {

namespace {

constexpr HardwareAddress kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Room for the answers of a wide window between two reads: a queued ARP packet takes about
// 1 kB of socket memory. The larger queue needs CAP_NET_ADMIN, which the sweep has.
constexpr int kCaptureQueueBytes = 2 << 20;
// Packets dropped at most by one drain: more than the queue holds.
constexpr int kMaxDrainedPackets = 4096;
constexpr std::size_t kDrainBufferSize = 64;  // larger than any ARP packet with its padding
// A send that finds the socket's buffer full waits this long at most for the interface to take
// packets, then fails (EAGAIN) and the sweep counts as one that could not look.
constexpr timeval kSendTimeout{1, 0};

// A classic socket filter of one instruction: keep that many bytes of each packet (0: none).
bool AttachFilter(int socket, uint32_t keep) {
    sock_filter code[] = {BPF_STMT(BPF_RET | BPF_K, keep)};
    const sock_fprog program{1, code};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace

bool PacketArpSender::Open(int kernelIndex) {
    if (socket_ < 0) {
        socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) {
            return false;
        }
        kernelIndex_ = 0;
        const int queue = kCaptureQueueBytes;
        if (setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
            setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
        }
        // Our own requests would only be passed over; older kernels lack the option and
        // Receive passes them over anyway.
        const int ignore = 1;
        setsockopt(socket_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    }
    mac_.reset();
    int error = 0;
    ifreq request{};
    if (!Gate(false)) {
        error = errno;
    } else if (if_indextoname(static_cast<unsigned>(kernelIndex), request.ifr_name) == nullptr ||
               ioctl(socket_, SIOCGIFHWADDR, &request) != 0) {
        error = errno;
    } else if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        error = EAFNOSUPPORT;  // no Ethernet MAC to speak ARP with
    } else {
        // Bound once per interface: the interface the socket is on now, which is none once
        // its interface went away.
        sockaddr_ll bound{};
        socklen_t length = sizeof bound;
        if (getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
            bound.sll_ifindex != kernelIndex || kernelIndex_ != kernelIndex) {
            sockaddr_ll local{};
            local.sll_family = AF_PACKET;
            local.sll_protocol = htons(ETH_P_ARP);
            local.sll_ifindex = kernelIndex;
            if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        Close();
        errno = error;
        return false;
    }
    HardwareAddress mac{};
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    mac_ = mac;
    kernelIndex_ = kernelIndex;
    return true;
}

int PacketArpSender::Send(std::span<const uint8_t> packet) {
    if (socket_ < 0) {
        return EBADF;
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = kernelIndex_;
    to.sll_halen = static_cast<unsigned char>(kBroadcast.size());
    std::copy(kBroadcast.begin(), kBroadcast.end(), to.sll_addr);
    for (;;) {
        const ssize_t sent = sendto(socket_, packet.data(), packet.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent) == packet.size() ? 0 : EIO;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

void PacketArpSender::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    kernelIndex_ = 0;
    mac_.reset();
}

bool PacketArpSender::Gate(bool open) {
    return AttachFilter(socket_, open ? 0xffff : 0);
}

void PacketArpSender::Drain() {
    std::array<uint8_t, kDrainBufferSize> buffer{};
    for (int n = 0; n < kMaxDrainedPackets; ++n) {
        if (recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC) < 0 &&
            errno != EINTR) {
            return;
        }
    }
}

bool PacketArpSender::Receiver::Open(int kernelIndex) {
    if (owner_.socket_ < 0 || !owner_.mac_ || kernelIndex != owner_.kernelIndex_) {
        errno = EBADF;
        return false;
    }
    // What came before belongs to no sweep, nor does an error of the link meanwhile (an
    // interface that went down and came back up).
    owner_.Drain();
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(owner_.socket_, SOL_SOCKET, SO_ERROR, &pending, &length);
    if (!owner_.Gate(true)) {
        return false;
    }
    open_ = true;
    return true;
}

int PacketArpSender::Receiver::WaitReadable(std::chrono::microseconds timeout) {
    return nodulex::WaitReadable(open_ ? owner_.socket_ : -1, timeout);
}

long PacketArpSender::Receiver::Receive(std::span<uint8_t> buffer) {
    if (!open_) {
        errno = EBADF;
        return -1;
    }
    uint16_t protocol = 0;
    return ReceiveIncomingPacket(owner_.socket_, buffer, protocol);
}

void PacketArpSender::Receiver::Close() {
    if (open_ && owner_.socket_ >= 0) {
        owner_.Gate(false);
        owner_.Drain();
    }
    open_ = false;
}

ArpSender& MachineArpSender() {
    static PacketArpSender sender;
    return sender;
}

}  // namespace nodulex
