// DHCP client broadcasts (DISCOVER, REQUEST, INFORM) as a packet socket of type SOCK_DGRAM for
// IPv4 gives them: the IPv4 header, the UDP header from port 68 to port 67, then the BOOTP
// request with the magic cookie and its options. Read from bytes that may be anything; pure,
// nothing here knows the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "daemon/packet/arp_frame.h"

namespace nodulex {

// Option 53's values that a client sends on its own.
inline constexpr uint8_t kDhcpDiscover = 1;
inline constexpr uint8_t kDhcpRequest = 3;
inline constexpr uint8_t kDhcpInform = 8;
inline constexpr uint16_t kDhcpServerPort = 67;
inline constexpr uint16_t kDhcpClientPort = 68;
// Bytes of the host name and vendor class taken at most: a DNS label's 63 and room beyond for
// the longer vendor strings. Each byte that is no printable UTF-8 becomes one character.
inline constexpr std::size_t kMaxDhcpTextBytes = 64;

struct DhcpClientMessage {
    uint8_t type = 0;  // kDhcpDiscover, kDhcpRequest or kDhcpInform
    HardwareAddress clientMac{};
    uint32_t clientIp = 0;     // ciaddr, network byte order; 0: none
    uint32_t requestedIp = 0;  // option 50, network byte order; 0: none
    uint32_t serverId = 0;     // option 54, network byte order; 0: none
    std::string hostName;      // option 12, printable, at most kMaxDhcpTextBytes taken
    std::string vendorClass;   // option 60, likewise

    bool operator==(const DhcpClientMessage&) const = default;
};

// The BOOTP request alone (what follows the UDP header): std::nullopt unless it is a whole
// BOOTREQUEST for Ethernet with the magic cookie and a message type a client sends on its own.
// Options past the end, or whose length runs past it, end the reading; what came before stays.
std::optional<DhcpClientMessage> ParseDhcpClientMessage(std::span<const uint8_t> bytes);

// An unfragmented IPv4 packet's UDP datagram whose lengths all fit the bytes: addresses in
// network byte order, ports in host order, the payload within the bytes given.
struct UdpDatagram {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    std::span<const uint8_t> payload;
};
std::optional<UdpDatagram> ParseUdpPacket(std::span<const uint8_t> bytes);

// The IPv4 packet that carries one: an unfragmented UDP datagram from port 68 to port 67 whose
// lengths all fit the bytes.
std::optional<DhcpClientMessage> ParseDhcpClientPacket(std::span<const uint8_t> bytes);

// The address a station claims for itself in `message`: ciaddr, which it holds; else, in a
// REQUEST that names the server (it takes that server's offer), the address it asks for; else
// 0. A REQUEST naming no server only hopes to keep a lease it held before, which may be
// another's by now: taken as a claim, it would make a conflict of a wish.
uint32_t ClaimedAddress(const DhcpClientMessage& message);

}  // namespace nodulex
