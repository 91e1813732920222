#include "daemon/packet/arp_reply_tap.h"

#include <algorithm>

namespace nodulex {

namespace {

constexpr uint8_t kGroupBit = 0x01;  // of a MAC's first byte: multicast or broadcast

}  // namespace

bool IsAnswerFromStation(const ArpFrame& frame) {
    const bool answer =
        frame.operation == kArpReply || (frame.operation == kArpRequest && IsGratuitous(frame));
    const HardwareAddress& mac = frame.senderMac;
    return answer && (mac[0] & kGroupBit) == 0 &&
           std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

long ArpReplyTap::Receive(std::span<uint8_t> buffer) {
    const long length = socket_.Receive(buffer);
    if (length > 0) {
        const auto kept = std::min(static_cast<std::size_t>(length), buffer.size());
        if (const auto frame = ParseArpFrame(buffer.first(kept))) {
            if (IsAnswerFromStation(*frame) &&
                heard_.size() < static_cast<std::size_t>(kMaxAnswerPacketsPerLook)) {
                heard_.emplace_back(frame->senderIp, frame->senderMac);
            }
        }
    }
    return length;
}

}  // namespace nodulex
