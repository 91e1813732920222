/*
 * Turns a raw IPv4 packet into a DHCP client message in two stages, each returning std::nullopt as
 * soon as a check fails. ParseUdpPacket checks the IPv4 and UDP lengths and hands on a payload
 * view; ParseDhcpClientPacket keeps only client-to-server ports and passes that view to
 * ParseDhcpClientMessage, which reads the fixed fields and then walks the options. Addresses stay
 * in network byte order throughout, while ports and lengths become host numbers. ClaimedAddress
 * works afterwards on the finished message alone.
 */
#include "daemon/packet/dhcp_message.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/printable_text.h"

namespace nodulex {

namespace {

// BOOTP's fixed part (RFC 2131): op, htype, hlen, hops, xid, secs, flags, ciaddr, yiaddr,
// siaddr, giaddr, chaddr (16), sname (64), file (128); then the magic cookie and the options.
constexpr std::size_t kOpAt = 0;
constexpr std::size_t kHardwareTypeAt = 1;
constexpr std::size_t kHardwareLengthAt = 2;
constexpr std::size_t kClientIpAt = 12;
constexpr std::size_t kClientMacAt = 28;
// The fields before it add up to this: chaddr starts at 28, and 28 + 16 + 64 + 128 = 236. The four
// cookie bytes then put the options at 240.
constexpr std::size_t kCookieAt = 236;
constexpr std::size_t kOptionsAt = 240;
constexpr uint8_t kBootRequest = 1;
constexpr uint8_t kHardwareEthernet = 1;
constexpr uint8_t kEthernetLength = 6;
constexpr uint8_t kCookie[] = {99, 130, 83, 99};

constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionHostName = 12;
constexpr uint8_t kOptionRequestedIp = 50;
constexpr uint8_t kOptionServerId = 54;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionVendorClass = 60;
constexpr uint8_t kOptionEnd = 255;

// IPv4 and UDP.
constexpr std::size_t kIpMinHeader = 20;
constexpr uint8_t kIpVersion4 = 4;
constexpr std::size_t kIpTotalLengthAt = 2;
constexpr std::size_t kIpFragmentAt = 6;
constexpr uint16_t kIpMoreFragments = 0x2000;
// Together with kIpMoreFragments this leaves out bit 0x4000 (don't fragment), so a field of 0x4000
// still counts as unfragmented.
constexpr uint16_t kIpFragmentOffset = 0x1fff;
constexpr std::size_t kIpProtocolAt = 9;
constexpr std::size_t kIpSourceAt = 12;
constexpr std::size_t kIpDestinationAt = 16;
constexpr uint8_t kProtocolUdp = 17;
constexpr std::size_t kUdpHeader = 8;

// Big-endian, whatever the host's order: bytes 0x01 0xf4 give 500. The caller must have checked
// that `at + 1` is inside `bytes`.
uint16_t Read16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Copies the bytes unswapped, so the result keeps network order, and memcpy needs no alignment.
// `bytes` must hold at least 4.
uint32_t ReadAddress(std::span<const uint8_t> bytes) {
    uint32_t address = 0;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

// An option's text as a line may show it: its terminating NULs (many clients send one) dropped,
// cut to kMaxDhcpTextBytes between two characters, every byte that is no printable UTF-8 made
// harmless.
std::string OptionText(std::span<const uint8_t> value) {
    std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    std::size_t end = 0;
    while (end < text.size()) {
        // At least 1, since a length of 0 would keep this loop from ending. With 63 ASCII bytes
        // taken, a two-byte character would make 65, over 64, so the text ends at 63.
        const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(text.substr(end)), 1);
        if (end + length > kMaxDhcpTextBytes) {
            break;
        }
        end += length;
    }
    return PrintableUtf8(text.substr(0, end));
}

bool IsClientType(uint8_t type) {
    return type == kDhcpDiscover || type == kDhcpRequest || type == kDhcpInform;
}

}  // namespace

std::optional<DhcpClientMessage> ParseDhcpClientMessage(std::span<const uint8_t> bytes) {
    // The size test must come first: it keeps every fixed-offset read below within the bytes.
    if (bytes.size() < kOptionsAt || bytes[kOpAt] != kBootRequest ||
        bytes[kHardwareTypeAt] != kHardwareEthernet ||
        bytes[kHardwareLengthAt] != kEthernetLength ||
        !std::equal(std::begin(kCookie), std::end(kCookie), bytes.begin() + kCookieAt)) {
        return std::nullopt;
    }
    DhcpClientMessage message;
    std::copy_n(bytes.begin() + kClientMacAt, message.clientMac.size(), message.clientMac.begin());
    message.clientIp = ReadAddress(bytes.subspan(kClientIpAt, sizeof(uint32_t)));
    bool haveType = false;
    bool haveName = false;
    bool haveVendor = false;
    bool haveRequested = false;
    // The first of each option counts; a later copy is passed over.
    for (std::size_t at = kOptionsAt; at < bytes.size();) {
        const uint8_t code = bytes[at];
        if (code == kOptionEnd) {
            break;
        }
        if (code == kOptionPad) {
            ++at;
            continue;
        }
        // The first test guards the read of the length byte in the second. At 250 with a length of
        // 10, the option needs 262 bytes in all.
        if (at + 1 >= bytes.size() || at + 2 + bytes[at + 1] > bytes.size()) {
            break;  // its length runs past the end
        }
        const std::span<const uint8_t> value = bytes.subspan(at + 2, bytes[at + 1]);
        // Advanced before the code is matched, so unknown options are skipped too; an empty value
        // still moves on by 2.
        at += 2 + value.size();
        // A copy of the wrong size does not set the flag, so a later well-formed one can still
        // count.
        if (code == kOptionMessageType && !haveType && value.size() == 1) {
            message.type = value[0];
            haveType = true;
        } else if (code == kOptionHostName && !haveName) {
            message.hostName = OptionText(value);
            haveName = true;
        } else if (code == kOptionVendorClass && !haveVendor) {
            message.vendorClass = OptionText(value);
            haveVendor = true;
        } else if (code == kOptionRequestedIp && !haveRequested && value.size() == 4) {
            message.requestedIp = ReadAddress(value);
            haveRequested = true;
        } else if (code == kOptionServerId && message.serverId == 0 && value.size() == 4) {
            message.serverId = ReadAddress(value);
        }
    }
    if (!haveType || !IsClientType(message.type)) {
        return std::nullopt;
    }
    return message;
}

std::optional<UdpDatagram> ParseUdpPacket(std::span<const uint8_t> bytes) {
    if (bytes.size() < kIpMinHeader || (bytes[0] >> 4) != kIpVersion4) {
        return std::nullopt;
    }
    // The low nibble counts 4-byte words: 0x45 gives 5 * 4 = 20.
    const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    const std::size_t total = Read16(bytes, kIpTotalLengthAt);
    const uint16_t fragment = Read16(bytes, kIpFragmentAt);
    // `total` may be smaller than the bytes given; the subspan below then drops what trails the
    // packet. Requiring room for the UDP header keeps the reads at 0, 2 and 4 within `udp`.
    if (header < kIpMinHeader || total < header + kUdpHeader || total > bytes.size() ||
        (fragment & (kIpMoreFragments | kIpFragmentOffset)) != 0 ||
        bytes[kIpProtocolAt] != kProtocolUdp) {
        return std::nullopt;
    }
    const std::span<const uint8_t> udp = bytes.subspan(header, total - header);
    const std::size_t udpLength = Read16(udp, 4);
    // The UDP length includes its own header, so 8 means an empty payload.
    if (udpLength < kUdpHeader || udpLength > udp.size()) {
        return std::nullopt;
    }
    // The payload is a view into `bytes`, valid only as long as the caller's buffer.
    return UdpDatagram{ReadAddress(bytes.subspan(kIpSourceAt)),
                       ReadAddress(bytes.subspan(kIpDestinationAt)), Read16(udp, 0), Read16(udp, 2),
                       udp.subspan(kUdpHeader, udpLength - kUdpHeader)};
}

std::optional<DhcpClientMessage> ParseDhcpClientPacket(std::span<const uint8_t> bytes) {
    const auto datagram = ParseUdpPacket(bytes);
    if (!datagram || datagram->sourcePort != kDhcpClientPort ||
        datagram->destinationPort != kDhcpServerPort) {
        return std::nullopt;
    }
    return ParseDhcpClientMessage(datagram->payload);
}

uint32_t ClaimedAddress(const DhcpClientMessage& message) {
    if (message.clientIp != 0) {
        return message.clientIp;
    }
    // A DISCOVER with option 50 set thus claims nothing and gives 0.
    return message.type == kDhcpRequest && message.serverId != 0 ? message.requestedIp : 0;
}

}  // namespace nodulex
