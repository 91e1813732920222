/*
 * Builds the echo request for the all-nodes address and sorts each received ICMPv6 message into
 * echo reply, router advertisement or other. Both directions share the identifier and sequence
 * constants, so a reply is recognised by the bytes the request carried. The reader starts from
 * kOther and changes the kind only after the checks for that kind have passed, so an early return
 * means "ignore this message".
 */
#include "daemon/ipv6/icmp6_message.h"

#include <cstring>

namespace nodulex {

namespace {

constexpr uint8_t kEchoRequestType = 128;
constexpr uint8_t kEchoReplyType = 129;
constexpr uint8_t kRouterAdvertisementType = 134;
constexpr std::size_t kIcmp6HeaderSize = 8;
constexpr std::size_t kRouterAdvertisementSize = 16;  // header, reachable and retrans timers
constexpr int kNeighbourDiscoveryHops = 255;          // never forwarded: sent on this link
constexpr uint8_t kSourceLinkLayerOption = 1;
constexpr std::size_t kOptionUnit = 8;  // option lengths count 8-byte units
constexpr uint8_t kIdentifier[2] = {0x54, 0x35};
constexpr uint8_t kSequence[2] = {0x01, 0x00};
constexpr uint8_t kPayload[8] = {'N', 'o', 'd', 'u', 'l', 'e', 'x', 0};

}  // namespace

std::array<uint8_t, kEcho6RequestSize> BuildEcho6Request() {
    std::array<uint8_t, kEcho6RequestSize> message{};
    message[0] = kEchoRequestType;
    message[4] = kIdentifier[0];
    message[5] = kIdentifier[1];
    message[6] = kSequence[0];
    message[7] = kSequence[1];
    // Fills bytes 8 to 15; bytes 1 to 3, the code and the checksum, keep the zeros of the
    // initialiser.
    std::memcpy(message.data() + kIcmp6HeaderSize, kPayload, sizeof kPayload);
    return message;
}

Icmp6Heard ReadIcmp6Message(std::span<const uint8_t> message, const Icmp6Origin& origin) {
    Icmp6Heard heard;
    if (message.size() < kIcmp6HeaderSize || message[1] != 0) {
        return heard;
    }
    if (message[0] == kEchoReplyType) {
        if (message[4] == kIdentifier[0] && message[5] == kIdentifier[1] &&
            message[6] == kSequence[0] && message[7] == kSequence[1]) {
            heard.kind = Icmp6Heard::Kind::kEchoReply;
        }
        return heard;
    }
    if (message[0] != kRouterAdvertisementType || message.size() < kRouterAdvertisementSize ||
        origin.hopLimit != kNeighbourDiscoveryHops || !IsLinkLocal(origin.source)) {
        return heard;
    }
    std::optional<MacAddress> mac;
    for (std::size_t offset = kRouterAdvertisementSize; offset < message.size();) {
        if (message.size() - offset < 2 || message[offset + 1] == 0) {
            return heard;  // a cut option or one of length 0: the whole message is invalid
        }
        // A 24-byte advertisement with one option of length 1 gives 1 * 8 = 8, so offset goes from
        // 16 to 24 and the walk ends.
        const std::size_t length = message[offset + 1] * kOptionUnit;
        if (length > message.size() - offset) {
            return heard;
        }
        if (message[offset] == kSourceLinkLayerOption && length == kOptionUnit) {
            mac.emplace();
            std::memcpy(mac->data(), message.data() + offset + 2, mac->size());
        }
        offset += length;
    }
    // Set only after the whole walk, so a malformed later option also discards a MAC already read.
    heard.kind = Icmp6Heard::Kind::kRouterAdvertisement;
    heard.mac = mac;
    return heard;
}

}  // namespace nodulex
