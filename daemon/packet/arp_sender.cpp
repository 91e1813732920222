#include "daemon/packet/arp_sender.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nodulex {

namespace {

constexpr HardwareAddress kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

}  // namespace

bool PacketArpSender::Open(int kernelIndex) {
    // The socket is bound to no interface: it is kept from one sweep to the next, since closing
    // a packet socket waits for the kernel's grace period. Protocol 0: it only sends, and no
    // packet is ever queued on it.
    if (socket_ < 0) {
        socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (socket_ < 0) {
        return false;
    }
    mac_.reset();
    ifreq request{};
    int error = 0;
    if (if_indextoname(static_cast<unsigned>(kernelIndex), request.ifr_name) == nullptr ||
        ioctl(socket_, SIOCGIFHWADDR, &request) != 0) {
        error = errno;
    } else if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        error = EAFNOSUPPORT;  // no Ethernet MAC to speak ARP with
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
    mac_.reset();
}

ArpSender& MachineArpSender() {
    static PacketArpSender sender;
    return sender;
}

}  // namespace nodulex
