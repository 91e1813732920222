// The echo request sent to the all-nodes address and the reading of what comes back: echo
// replies to it and router advertisements. Pure, over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "daemon/platform/icmp6_socket.h"

namespace nodulex {

inline constexpr std::size_t kEcho6RequestSize = 16;  // 8-byte ICMPv6 header + 8-byte payload

// Type 128, code 0, our identifier and sequence, a short payload; the kernel fills in the
// checksum of a raw ICMPv6 socket.
std::array<uint8_t, kEcho6RequestSize> BuildEcho6Request();

// What a received ICMPv6 message (no IPv6 header) is to the neighbour search.
struct Icmp6Heard {
    enum class Kind { kOther, kEchoReply, kRouterAdvertisement };
    Kind kind = Kind::kOther;
    std::optional<MacAddress> mac;  // a router advertisement's source link-layer address
};

// An echo reply counts only when it answers our request (the socket sees other programs'
// too); a router advertisement only when it is valid as neighbour discovery requires
// (link-local source, hop limit 255, code 0, whole options), and then names the router's MAC
// when it carries it.
Icmp6Heard ReadIcmp6Message(std::span<const uint8_t> message, const Icmp6Origin& origin);

}  // namespace nodulex
