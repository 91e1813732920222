#include "daemon/platform/address_table.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

namespace nodulex {

namespace {

// The driver sees a working link: IFF_LOWER_UP of <linux/if.h>, which cannot be included beside
// <net/if.h> in this order and which <net/if.h> lacks.
constexpr unsigned kLinkLowerUp = 0x10000;

// One interface from the AF_PACKET entries of getifaddrs().
struct Link {
    std::string name;
    InterfaceKind kind;
    MacAddress mac{};
    bool hasMac = false;
    unsigned flags = 0;  // IFF_*
};

// The address entry's name may be a label such as "eth0:1"; the label starts with the device's
// name, so the part before the colon finds the device.
std::optional<std::size_t> FindLink(const std::vector<Link>& links, const char* name) {
    if (name == nullptr) {
        return std::nullopt;
    }
    const std::string full(name);
    // The full name goes first, so a device whose own name holds a colon is found before the
    // shortened form is tried. "eth0:1" is looked up as "eth0:1", then as "eth0"; a name without a
    // colon is simply tried twice.
    for (const std::string& wanted : {full, full.substr(0, full.find(':'))}) {
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].name == wanted) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// The interfaces and the IPv4 entries of one getifaddrs() call, so that numbers and addresses
// come from the same moment.
struct Snapshot {
    std::vector<Link> links;
    std::vector<int16_t> numbers;  // parallel to `links`
    std::vector<InterfaceAddress> addresses;
};

// The address in network byte order, or 0 when there is none or it is not IPv4, so callers can
// pass the optional fields of an entry unchecked.
uint32_t SocketAddressOf(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return 0;
    }
    sockaddr_in in{};
    // Copying into a real sockaddr_in avoids reading the generic sockaddr through a pointer of
    // another type.
    std::memcpy(&in, address, sizeof in);
    return in.sin_addr.s_addr;
}

Snapshot ReadSnapshot() {
    Snapshot snapshot;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return snapshot;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        sockaddr_ll packet{};
        std::memcpy(&packet, entry->ifa_addr, sizeof packet);
        Link link{entry->ifa_name, {packet.sll_ifindex, packet.sll_hatype}};
        link.flags = entry->ifa_flags;
        if (packet.sll_halen == link.mac.size()) {
            std::copy_n(packet.sll_addr, link.mac.size(), link.mac.begin());
            link.hasMac = true;
        }
        snapshot.links.push_back(std::move(link));
    }
    std::vector<InterfaceKind> kinds;
    for (const Link& link : snapshot.links) {
        kinds.push_back(link.kind);
    }
    snapshot.numbers = NumberInterfaces(kinds);

    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        InterfaceAddress address{};
        address.address = SocketAddressOf(entry->ifa_addr);
        address.netmask = ntohl(SocketAddressOf(entry->ifa_netmask));
        // Kept in network byte order as the stack reports it; only broadcast-capable links
        // have one (on point-to-point links the same field is the peer's address).
        if ((entry->ifa_flags & IFF_BROADCAST) != 0) {
            address.broadcast = SocketAddressOf(entry->ifa_broadaddr);
        }
        if (const auto link = FindLink(snapshot.links, entry->ifa_name)) {
            address.ifNumber = snapshot.numbers[*link];
        } else {
            // No device behind the entry (it vanished between the kernel's two lists): not a
            // LAN interface.
            address.ifNumber = -1;
        }
        snapshot.addresses.push_back(address);
    }
    freeifaddrs(list);
    return snapshot;
}

}  // namespace

// Numbers are given out in index order but returned in input order. Loopback with index 1, then
// Ethernet with indexes 3 and 2, gives 8, 1, 0: sorted by index, the Ethernet device 2 comes
// before 3.
std::vector<int16_t> NumberInterfaces(std::span<const InterfaceKind> interfaces) {
    std::vector<InterfaceKind> sorted(interfaces.begin(), interfaces.end());
    std::sort(sorted.begin(), sorted.end(), [](const InterfaceKind& a, const InterfaceKind& b) {
        return a.kernelIndex < b.kernelIndex;
    });
    std::map<int, int16_t> byIndex;
    int nextLan = 0;
    int nextOther = kFirstOtherInterfaceNumber;
    for (const InterfaceKind& kind : sorted) {
        // A repeated index keeps its first number and uses up no further one.
        if (byIndex.contains(kind.kernelIndex)) {
            continue;
        }
        int number = 0;
        if (kind.hardwareType == ARPHRD_ETHER && nextLan < kMaxInterfaces) {
            number = nextLan++;
        } else {
            // The counter is an int and the result is capped at 32767, so the narrowing below
            // cannot wrap to a negative number; interfaces past the cap share that value.
            number = std::min<int>(nextOther++, std::numeric_limits<int16_t>::max());
        }
        byIndex[kind.kernelIndex] = static_cast<int16_t>(number);
    }
    std::vector<int16_t> numbers;
    numbers.reserve(interfaces.size());
    for (const InterfaceKind& kind : interfaces) {
        numbers.push_back(byIndex[kind.kernelIndex]);
    }
    return numbers;
}

std::vector<InterfaceAddress> LinuxAddressTable::Read() {
    return ReadSnapshot().addresses;
}

LocalMacs LinuxAddressTable::ReadLocalMacs() {
    LocalMacs macs{};
    const Snapshot snapshot = ReadSnapshot();
    for (std::size_t i = 0; i < snapshot.links.size(); ++i) {
        const int16_t number = snapshot.numbers[i];
        // The range test keeps loopback and other non-LAN numbers from indexing past the array.
        if (number >= 0 && number < kMaxInterfaces && snapshot.links[i].hasMac) {
            macs[static_cast<std::size_t>(number)] = snapshot.links[i].mac;
        }
    }
    return macs;
}

std::optional<int> LinuxAddressTable::KernelIndex(int16_t ifNumber) {
    const Snapshot snapshot = ReadSnapshot();
    for (std::size_t i = 0; i < snapshot.links.size(); ++i) {
        if (snapshot.numbers[i] == ifNumber) {
            return snapshot.links[i].kind.kernelIndex;
        }
    }
    return std::nullopt;
}

std::optional<LinkState> LinuxAddressTable::ReadLink(int kernelIndex) {
    for (const Link& link : ReadSnapshot().links) {
        if (link.kind.kernelIndex == kernelIndex) {
            const unsigned carrier = IFF_RUNNING | kLinkLowerUp;
            return LinkState{link.name, (link.flags & IFF_UP) != 0,
                             (link.flags & carrier) == carrier};
        }
    }
    return std::nullopt;
}

std::string FormatMac(const MacAddress& mac) {
    char text[kMacTextSize];
    // Each byte takes two digits, zero-padded, so the bytes 00 1a 2b 03 4d 5e read
    // "001a-2b03-4d5e".
    std::snprintf(text, sizeof text, "%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace nodulex
