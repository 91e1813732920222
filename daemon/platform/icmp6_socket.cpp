#include "daemon/platform/icmp6_socket.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/readiness.h"

namespace nodulex {

namespace {

// Link-local multicast never leaves the link; a hop limit of 1 says so again.
constexpr int kMulticastHops = 1;
constexpr Ipv6Address kAllNodes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

}  // namespace

bool IsLinkLocal(const Ipv6Address& address) {
    return address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

std::vector<Ipv6Address> RawIcmp6Socket::OwnAddresses(int kernelIndex) {
    std::vector<Ipv6Address> own;
    char name[IF_NAMESIZE] = {};
    ifaddrs* list = nullptr;
    if (if_indextoname(static_cast<unsigned>(kernelIndex), name) == nullptr ||
        getifaddrs(&list) != 0) {
        return own;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6 ||
            std::strcmp(entry->ifa_name, name) != 0) {
            continue;
        }
        Ipv6Address address;
        std::memcpy(address.data(),
                    reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr,
                    address.size());
        own.push_back(address);
    }
    freeifaddrs(list);
    std::stable_partition(own.begin(), own.end(), IsLinkLocal);
    return own;
}

bool RawIcmp6Socket::Open(int kernelIndex) {
    Close();
    socket_ = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (socket_ < 0) {
        return false;
    }
    kernelIndex_ = kernelIndex;
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ICMP6_FILTER_SETPASS(ND_ROUTER_ADVERT, &filter);
    const int on = 1;
    const int hops = kMulticastHops;
    const unsigned index = static_cast<unsigned>(kernelIndex);
    char name[IF_NAMESIZE] = {};
    // Bound to the interface: what another link hears is not this one's neighbourhood.
    if (if_indextoname(index, name) == nullptr ||
        setsockopt(socket_, SOL_SOCKET, SO_BINDTODEVICE, name,
                   static_cast<socklen_t>(std::strlen(name))) != 0 ||
        setsockopt(socket_, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
        setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0 ||
        setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0 ||
        setsockopt(socket_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) != 0) {
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    return true;
}

int RawIcmp6Socket::SendAllNodes(const Ipv6Address& source, std::span<const uint8_t> message) {
    if (socket_ < 0) {
        return EBADF;
    }
    sockaddr_in6 destination{};
    destination.sin6_family = AF_INET6;
    std::memcpy(destination.sin6_addr.s6_addr, kAllNodes.data(), kAllNodes.size());
    destination.sin6_scope_id = static_cast<uint32_t>(kernelIndex_);
    // The source picks which of its addresses the neighbours answer, and so which of theirs
    // they answer from.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    iovec vector{const_cast<uint8_t*>(message.data()), message.size()};
    msghdr header{};
    header.msg_name = &destination;
    header.msg_namelen = sizeof destination;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* info = CMSG_FIRSTHDR(&header);
    info->cmsg_level = IPPROTO_IPV6;
    info->cmsg_type = IPV6_PKTINFO;
    info->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo packet{};
    std::memcpy(packet.ipi6_addr.s6_addr, source.data(), source.size());
    packet.ipi6_ifindex = static_cast<unsigned>(kernelIndex_);
    std::memcpy(CMSG_DATA(info), &packet, sizeof packet);
    for (;;) {
        if (sendmsg(socket_, &header, 0) >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

int RawIcmp6Socket::WaitReadable(std::chrono::microseconds timeout) {
    return nodulex::WaitReadable(socket_, timeout);
}

long RawIcmp6Socket::Receive(std::span<uint8_t> buffer, Icmp6Origin& origin) {
    if (socket_ < 0) {
        return -1;
    }
    sockaddr_in6 from{};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))] = {};
    iovec vector{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t length = 0;
    do {
        length = recvmsg(socket_, &header, MSG_DONTWAIT);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        return -1;
    }
    std::memcpy(origin.source.data(), from.sin6_addr.s6_addr, origin.source.size());
    origin.hopLimit = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&origin.hopLimit, CMSG_DATA(c), sizeof(int));
        }
    }
    // A cut message is taken as far as it goes: the parser checks every length.
    return static_cast<long>(
        std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size()));
}

void RawIcmp6Socket::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

Icmp6Socket& MachineIcmp6Socket() {
    static RawIcmp6Socket socket;
    return socket;
}

}  // namespace nodulex
