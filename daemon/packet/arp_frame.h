// ARP packets for Ethernet and IPv4 as a packet socket of type SOCK_DGRAM gives them (no link
// header): read from bytes that may be anything, and built. Pure; nothing here knows the scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nodulex {

// Hardware type, protocol type, two lengths, operation, then two address pairs of 6 + 4 bytes.
inline constexpr std::size_t kArpPacketSize = 28;
inline constexpr uint16_t kArpRequest = 1;
inline constexpr uint16_t kArpReply = 2;

using HardwareAddress = std::array<uint8_t, 6>;

struct ArpFrame {
    uint16_t operation = 0;  // kArpRequest, kArpReply, or another the caller passes over
    HardwareAddress senderMac{};
    uint32_t senderIp = 0;  // network byte order
    HardwareAddress targetMac{};
    uint32_t targetIp = 0;  // network byte order

    bool operator==(const ArpFrame&) const = default;
};

// The ARP packet at the start of `bytes` (trailing bytes, such as Ethernet's padding, are
// passed over); std::nullopt when it is shorter than a whole packet or not Ethernet over IPv4.
std::optional<ArpFrame> ParseArpFrame(std::span<const uint8_t> bytes);

// The packet's kArpPacketSize bytes, hardware type Ethernet.
std::vector<uint8_t> BuildArpFrame(const ArpFrame& frame);

// An announcement of the sender's own address (RFC 5227): sender and target address alike.
bool IsGratuitous(const ArpFrame& frame);

// A station's own address: no group address, not all zeros.
bool IsStationMac(const HardwareAddress& mac);

}  // namespace nodulex
