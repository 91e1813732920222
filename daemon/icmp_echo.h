// The ping sweep's echo request and the rule by which a received datagram answers it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nodulex {

inline constexpr std::size_t kEchoRequestSize = 66;  // 8-byte ICMP header + 58-byte payload

// The one echo request every probe sends: type 8, code 0, identifier bytes 0x54 0x35, sequence
// bytes 0x01 0x00, the program title and a test pattern as payload, checksum filled in.
std::array<uint8_t, kEchoRequestSize> BuildEchoRequest();

// RFC 1071 checksum of `bytes`, as the 16-bit value whose high byte goes first on the wire.
// Over a message that carries its own checksum the result is 0.
uint16_t InternetChecksum(std::span<const uint8_t> bytes);

// True only when `datagram` (IPv4 header included) is an echo reply from `probedAddress`
// (network byte order) to our request: the raw socket also yields other programs' replies,
// unreachables and our own requests on loopback, none of which are an answer.
bool IsEchoReplyFor(std::span<const uint8_t> datagram, uint32_t probedAddress);

// The IPv4 source address (network byte order) of `datagram`; 0 when it is too short to hold
// an IPv4 header.
uint32_t DatagramSource(std::span<const uint8_t> datagram);

}  // namespace nodulex
