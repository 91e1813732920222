/*
 * Builds the sweep's fixed ICMP echo request and decides whether a raw IPv4 datagram answers it.
 * Request and check read the same identifier and sequence constants, so a change to one reaches
 * both sides. Since each request is identical, only the source address ties a reply to the probe
 * it answers.
 */
#include "daemon/icmp_echo.h"

#include <cstring>
#include <string_view>

#include "common/limits.h"

namespace nodulex {

namespace {

constexpr uint8_t kEchoRequestType = 8;
constexpr uint8_t kEchoReplyType = 0;
constexpr uint8_t kProtocolIcmp = 1;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kMinIpHeaderSize = 20;
constexpr uint8_t kIdentifier[2] = {0x54, 0x35};
constexpr uint8_t kSequence[2] = {0x01, 0x00};
// No letter Q in the pattern: the payload is exactly 58 bytes with its terminating zero.
constexpr std::string_view kPattern = " ABCDEFGHIJKLMNOPRSTUVWXYZ 0123456789 Verify";
static_assert(sizeof(kProgramTitle) - 1 + kPattern.size() + 1 ==
              kEchoRequestSize - kIcmpHeaderSize);

}  // namespace

uint16_t InternetChecksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (i < bytes.size()) {
        sum += static_cast<uint32_t>(bytes[i] << 8);  // as if followed by a zero byte
    }
    // Folds the carries back in: 0x2fffe becomes 0x2 + 0xfffe = 0x10000, and the next line adds
    // that new carry to give 0x10001, whose low 16 bits are inverted to 0xfffe.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum & 0xffff);
}

std::array<uint8_t, kEchoRequestSize> BuildEchoRequest() {
    std::array<uint8_t, kEchoRequestSize> message{};
    message[0] = kEchoRequestType;
    message[1] = 0;
    message[4] = kIdentifier[0];
    message[5] = kIdentifier[1];
    message[6] = kSequence[0];
    message[7] = kSequence[1];
    const std::size_t titleLength = sizeof(kProgramTitle) - 1;
    std::memcpy(message.data() + kIcmpHeaderSize, kProgramTitle, titleLength);
    std::memcpy(message.data() + kIcmpHeaderSize + titleLength, kPattern.data(), kPattern.size());
    // The last byte stays zero: it ends the payload's text.
    const uint16_t checksum = InternetChecksum(message);
    // Stored only now, because the sum has to be taken while these two bytes are still zero.
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum & 0xff);
    return message;
}

bool IsEchoReplyFor(std::span<const uint8_t> datagram, uint32_t probedAddress) {
    if (datagram.size() < kMinIpHeaderSize || (datagram[0] >> 4) != 4 ||
        datagram[9] != kProtocolIcmp || DatagramSource(datagram) != probedAddress) {
        return false;
    }
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes and 0x46 gives 24, so IP
    // options push the ICMP part back.
    const std::size_t headerSize = static_cast<std::size_t>(datagram[0] & 0x0f) * 4;
    // The header length comes from the datagram itself, so it is checked before subspan uses it;
    // the last test makes sure the eight bytes indexed below exist.
    if (headerSize < kMinIpHeaderSize || headerSize > datagram.size() ||
        datagram.size() - headerSize < kIcmpHeaderSize) {
        return false;
    }
    const auto icmp = datagram.subspan(headerSize);
    return icmp[0] == kEchoReplyType && icmp[1] == 0 && icmp[4] == kIdentifier[0] &&
           icmp[5] == kIdentifier[1] && icmp[6] == kSequence[0] && icmp[7] == kSequence[1];
}

uint32_t DatagramSource(std::span<const uint8_t> datagram) {
    uint32_t source = 0;
    if (datagram.size() >= kMinIpHeaderSize) {
        std::memcpy(&source, datagram.data() + 12, sizeof source);
    }
    return source;
}

}  // namespace nodulex
