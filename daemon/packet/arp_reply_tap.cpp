#include "daemon/packet/arp_reply_tap.h"

#include <algorithm>

namespace nodulex {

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
