#include "daemon/packet/arp_frame.h"

#include <algorithm>
#include <cstring>

namespace nodulex {

namespace {

// The fixed header, then sender MAC, sender IP, target MAC, target IP.
constexpr std::size_t kHardwareTypeAt = 0;
constexpr std::size_t kProtocolTypeAt = 2;
constexpr std::size_t kHardwareLengthAt = 4;
constexpr std::size_t kProtocolLengthAt = 5;
constexpr std::size_t kOperationAt = 6;
constexpr std::size_t kSenderMacAt = 8;
constexpr std::size_t kSenderIpAt = 14;
constexpr std::size_t kTargetMacAt = 18;
constexpr std::size_t kTargetIpAt = 24;

constexpr uint16_t kHardwareEthernet = 1;  // ARPHRD_ETHER
// Token ring's number, which Linux also takes on Ethernet (arp_process does).
constexpr uint16_t kHardwareIeee802 = 6;
constexpr uint16_t kProtocolIpv4 = 0x0800;
constexpr uint8_t kIpv4Length = 4;
constexpr uint8_t kGroupBit = 0x01;  // of a MAC's first byte: multicast or broadcast

uint16_t Read16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void Write16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value & 0xff);
}

}  // namespace

std::optional<ArpFrame> ParseArpFrame(std::span<const uint8_t> bytes) {
    if (bytes.size() < kArpPacketSize) {
        return std::nullopt;
    }
    const uint16_t hardware = Read16(bytes, kHardwareTypeAt);
    if ((hardware != kHardwareEthernet && hardware != kHardwareIeee802) ||
        Read16(bytes, kProtocolTypeAt) != kProtocolIpv4 ||
        bytes[kHardwareLengthAt] != HardwareAddress{}.size() ||
        bytes[kProtocolLengthAt] != kIpv4Length) {
        return std::nullopt;
    }
    ArpFrame frame;
    frame.operation = Read16(bytes, kOperationAt);
    std::copy_n(bytes.begin() + kSenderMacAt, frame.senderMac.size(), frame.senderMac.begin());
    std::memcpy(&frame.senderIp, bytes.data() + kSenderIpAt, kIpv4Length);
    std::copy_n(bytes.begin() + kTargetMacAt, frame.targetMac.size(), frame.targetMac.begin());
    std::memcpy(&frame.targetIp, bytes.data() + kTargetIpAt, kIpv4Length);
    return frame;
}

std::vector<uint8_t> BuildArpFrame(const ArpFrame& frame) {
    std::vector<uint8_t> bytes(kArpPacketSize, 0);
    Write16(bytes, kHardwareTypeAt, kHardwareEthernet);
    Write16(bytes, kProtocolTypeAt, kProtocolIpv4);
    bytes[kHardwareLengthAt] = static_cast<uint8_t>(HardwareAddress{}.size());
    bytes[kProtocolLengthAt] = kIpv4Length;
    Write16(bytes, kOperationAt, frame.operation);
    std::copy(frame.senderMac.begin(), frame.senderMac.end(), bytes.begin() + kSenderMacAt);
    std::memcpy(bytes.data() + kSenderIpAt, &frame.senderIp, kIpv4Length);
    std::copy(frame.targetMac.begin(), frame.targetMac.end(), bytes.begin() + kTargetMacAt);
    std::memcpy(bytes.data() + kTargetIpAt, &frame.targetIp, kIpv4Length);
    return bytes;
}

bool IsGratuitous(const ArpFrame& frame) {
    return frame.senderIp == frame.targetIp;
}

bool IsStationMac(const HardwareAddress& mac) {
    return (mac[0] & kGroupBit) == 0 &&
           std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace nodulex
