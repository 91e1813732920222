#include "daemon/packet/watch_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "daemon/packet/arp_socket.h"

namespace nodulex {

namespace {

// Bytes of a packet kept in the queue: a DHCP request with its IPv4 and UDP headers fits
// (576 bytes is what every client may send); the rest would only be cut off when read.
constexpr uint32_t kKeptBytes = 1500;
constexpr uint16_t kUdpProtocol = 17;
constexpr uint16_t kDhcpServerPortNumber = 67;
constexpr uint16_t kMdnsPortNumber = 5353;
constexpr uint16_t kFragmentBits = 0x3fff;  // more fragments, and the offset

// On a SOCK_DGRAM packet socket the filter sees the packet from its network header; the
// protocol comes from the link layer. ARP passes; IPv4 only as the first (or only) piece of
// a UDP datagram to port 67 or 5353; everything else is dropped in the kernel.
const sock_filter kFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_ARP, 9, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 9),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),  // the IPv4 protocol
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUdpProtocol, 0, 7),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),  // flags and fragment offset
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kFragmentBits, 5, 0),
    BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // X: the IPv4 header's length
    BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),   // the UDP destination port
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDhcpServerPortNumber, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMdnsPortNumber, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, kKeptBytes),
    BPF_STMT(BPF_RET | BPF_K, 0),
};
// The ARP jump lands on the "keep" above: the filter's last two statements.
static_assert(std::size(kFilter) == 13);

}  // namespace

bool WatchSocket::Open(int kernelIndex) {
    Close();
    // Protocol 0 until the filter is on and it is bound: it receives nothing meanwhile.
    socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) {
        return false;
    }
    sock_fprog program{};
    program.len = static_cast<unsigned short>(std::size(kFilter));
    program.filter = const_cast<sock_filter*>(kFilter);
    const int ignore = 1;
    setsockopt(socket_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = kernelIndex;
    if (setsockopt(socket_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    return true;
}

long WatchSocket::Receive(std::span<uint8_t> buffer, HeardKind& kind,
                          std::array<uint8_t, 6>* source) {
    kind = HeardKind::kNone;
    for (;;) {
        uint16_t protocol = 0;
        const long length = ReceiveIncomingPacket(socket_, buffer, protocol, source);
        if (length <= 0) {
            return length;
        }
        kind = protocol == htons(ETH_P_ARP)  ? HeardKind::kArp
               : protocol == htons(ETH_P_IP) ? HeardKind::kIpv4
                                             : HeardKind::kNone;
        if (kind != HeardKind::kNone) {
            return length;
        }
    }
}

void WatchSocket::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

}  // namespace nodulex
