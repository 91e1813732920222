// The machine's IPv4 addresses with their interface numbers, and the MAC of each LAN interface.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/scan_settings.h"

namespace nodulex {

using MacAddress = std::array<uint8_t, 6>;
using LocalMacs = std::array<MacAddress, kMaxInterfaces>;  // all zero where an interface has none

// Whether an interface can carry a sweep's frames now.
struct LinkState {
    std::string name;      // "eth0"
    bool up = false;       // the administrator brought it up (IFF_UP)
    bool carrier = false;  // it has a working link (IFF_RUNNING and IFF_LOWER_UP)
};

// First interface number given to loopback and every other interface that is not Ethernet-like.
inline constexpr int16_t kFirstOtherInterfaceNumber = kMaxInterfaces;

class AddressTable {
  public:
    virtual ~AddressTable() = default;
    // One entry per configured IPv4 address, in the kernel's order. Ethernet-like interfaces are
    // numbered 0..7 in interface-index order, every other interface 8 or more. An empty table
    // when the addresses cannot be read.
    virtual std::vector<InterfaceAddress> Read() = 0;
    // The MAC address of each LAN interface number 0..7.
    virtual LocalMacs ReadLocalMacs() = 0;
    // The kernel's interface index behind an interface number, for the neighbour cache.
    virtual std::optional<int> KernelIndex(int16_t ifNumber) = 0;
    // The interface with kernel index `kernelIndex` as it is now; std::nullopt when there is
    // none (or the table cannot be read).
    virtual std::optional<LinkState> ReadLink(int kernelIndex) = 0;
};

// The table from getifaddrs().
class LinuxAddressTable : public AddressTable {
  public:
    std::vector<InterfaceAddress> Read() override;
    LocalMacs ReadLocalMacs() override;
    std::optional<int> KernelIndex(int16_t ifNumber) override;
    std::optional<LinkState> ReadLink(int kernelIndex) override;
};

// One network interface as the kernel lists it: its index and its ARPHRD_* hardware type.
struct InterfaceKind {
    int kernelIndex;
    uint16_t hardwareType;
};
// The interface number of each entry of `interfaces`, in the same order: the first 8
// Ethernet-like interfaces by ascending kernel index get 0..7, every other interface (loopback,
// tunnels, further Ethernet-like ones) kFirstOtherInterfaceNumber upwards, also by index. An
// index listed twice gets the same number both times.
std::vector<int16_t> NumberInterfaces(std::span<const InterfaceKind> interfaces);

// "xxxx-xxxx-xxxx", lower case: the MAC text of host rows.
std::string FormatMac(const MacAddress& mac);

}  // namespace nodulex
