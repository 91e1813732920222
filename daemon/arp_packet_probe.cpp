#include "daemon/arp_packet_probe.h"

#include <algorithm>
#include <cerrno>

namespace nodulex {

PacketArpProbe::PacketArpProbe(NeighbourCache& cache, int kernelIndex, ArpSender& sender,
                               ArpReplyTap& tap, ArpAnswers& answers, uint32_t ownIp, Clock& clock,
                               std::chrono::microseconds answerWait)
    : cache_(cache),
      kernelIndex_(kernelIndex),
      sender_(sender),
      tap_(tap),
      answers_(answers),
      clock_(clock),
      answerWait_(answerWait),
      lastDeadline_(clock.Now()) {
    request_.operation = kArpRequest;
    request_.senderMac = sender.OwnMac().value_or(HardwareAddress{});
    request_.senderIp = ownIp;
}

SweepProbe::Start PacketArpProbe::Begin(uint32_t target, SweepHit& hit) {
    // An entry an administrator set is read as it is; the kernel never asks for it either.
    const auto cached = cache_.Look(kernelIndex_, target);
    if (cached && NeighbourStateIsStatic(cached->state)) {
        const auto mac = ResolvedMac(cached);
        if (mac) {
            hit.mac = *mac;
        }
        return mac ? Start::kAnswered : Start::kUnanswered;
    }
    if (!asked_.insert(target).second) {
        // Asked before (overlapping ranges): what is still queued answered that request.
        answers_.TakeWaiting();
        Collect(early_);
    }
    request_.targetIp = target;
    const int error = sender_.Send(BuildArpFrame(request_));
    if (error != 0) {
        if (sendError_ == 0) {
            sendError_ = error;
        }
        return Start::kUnanswered;
    }
    flying_[target].reset();
    lastDeadline_ = std::max(lastDeadline_, clock_.Now() + answerWait_);
    return Start::kSent;
}

bool PacketArpProbe::Await(Clock::TimePoint until, std::vector<uint32_t>& sources) {
    sources.insert(sources.end(), early_.begin(), early_.end());
    early_.clear();
    answers_.TakeWaiting();
    Collect(sources);
    if (sources.empty() && answers_.error() == 0 && waitError_ == 0) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(until - clock_.Now());
        if (left > std::chrono::microseconds(0)) {
            errno = 0;
            if (tap_.WaitReadable(left) < 0) {
                // The capture failed: no answer can be read any more.
                waitError_ = errno != 0 ? errno : EIO;
                return false;
            }
            answers_.TakeWaiting();
            Collect(sources);
        }
    }
    return answers_.error() == 0 && waitError_ == 0;
}

bool PacketArpProbe::Confirm(uint32_t target, SweepHit& hit) {
    const auto flight = flying_.find(target);
    if (flight == flying_.end() || !flight->second) {
        return false;
    }
    hit.mac = *flight->second;
    flying_.erase(flight);
    return true;
}

bool PacketArpProbe::Expire(uint32_t target, SweepHit& hit) {
    // Await read the capture when it woke for this deadline: no answer has come since.
    const auto flight = flying_.find(target);
    if (flight == flying_.end()) {
        return false;
    }
    const auto mac = flight->second;
    flying_.erase(flight);
    if (mac) {
        hit.mac = *mac;
    }
    return mac.has_value();
}

void PacketArpProbe::Collect(std::vector<uint32_t>& sources) {
    for (const auto& [address, mac] : tap_.TakeHeard()) {
        const auto flight = flying_.find(address);
        if (flight != flying_.end() && !flight->second) {
            flight->second = mac;  // the first that answered is the row's
            sources.push_back(address);
        }
    }
}

}  // namespace nodulex
