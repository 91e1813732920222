#include "daemon/arp_packet_probe.h"

#include <algorithm>
#include <cerrno>

namespace nodulex {

PacketArpProbe::PacketArpProbe(NeighbourCache& cache, int kernelIndex, ArpSender& sender,
                               ArpReplyTap& tap, ArpAnswers& answers, uint32_t ownIp, Clock& clock,
                               std::chrono::microseconds answerWait, int senderThreads)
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
    if (senderThreads > 0) {
        pool_ = std::make_unique<ArpSendPool>(sender, clock, senderThreads);
    }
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
    // A lone request goes out at once: no other shares the work, and a hand-over only adds
    // its latency to the pace of a sweep that waits for each answer.
    if (pool_ && !flying_.empty()) {
        // The address is in flight from now, and its wait ends no sooner than its whole
        // ArpTO after its request went (Expire sees to it).
        flying_[target] = {std::nullopt, pool_->Hand(BuildArpFrame(request_))};
        return Start::kSent;
    }
    const int error = sender_.Send(BuildArpFrame(request_));
    if (error != 0) {
        if (sendError_ == 0) {
            sendError_ = error;
        }
        return Start::kUnanswered;
    }
    flying_[target] = {std::nullopt, kSentAlready};
    lastDeadline_ = std::max(lastDeadline_, clock_.Now() + answerWait_);
    return Start::kSent;
}

bool PacketArpProbe::Await(Clock::TimePoint until, std::vector<uint32_t>& sources) {
    sources.insert(sources.end(), early_.begin(), early_.end());
    early_.clear();
    answers_.TakeWaiting();
    Collect(sources);
    if (sources.empty() && Receiving()) {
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
    return Receiving();
}

bool PacketArpProbe::Confirm(uint32_t target, SweepHit& hit) {
    const auto flight = flying_.find(target);
    if (flight == flying_.end() || !flight->second.mac) {
        return false;
    }
    hit.mac = *flight->second.mac;
    flying_.erase(flight);
    return true;
}

bool PacketArpProbe::Expire(uint32_t target, SweepHit& hit) {
    const auto flight = flying_.find(target);
    if (flight == flying_.end()) {
        return false;
    }
    if (flight->second.ticket != kSentAlready && !flight->second.mac && Receiving()) {
        // The engine's deadline counts from the hand-over; the request may have gone later.
        auto sent = pool_->SentOf(flight->second.ticket);
        if (!sent) {
            sent = pool_->AwaitSent(flight->second.ticket);
        }
        if (sent->error == 0 && clock_.Now() < sent->at + answerWait_) {
            AwaitAnswer(target, sent->at + answerWait_);
        }
    }
    // Otherwise Await read the capture when it woke for this deadline.
    const auto found = flying_.find(target);
    const auto mac = found->second.mac;
    flying_.erase(found);
    if (mac) {
        hit.mac = *mac;
    }
    return mac.has_value();
}

int PacketArpProbe::sendError() const {
    return sendError_ != 0 ? sendError_ : pool_ ? pool_->FirstError() : 0;
}

Clock::TimePoint PacketArpProbe::lastDeadline() const {
    return pool_ ? std::max(lastDeadline_, pool_->LastSent() + answerWait_) : lastDeadline_;
}

void PacketArpProbe::AwaitAnswer(uint32_t target, Clock::TimePoint until) {
    const auto answered = [&] { return flying_.at(target).mac.has_value(); };
    answers_.TakeWaiting();
    Collect(early_);
    while (!answered() && Receiving()) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(until - clock_.Now());
        if (left <= std::chrono::microseconds(0)) {
            return;
        }
        errno = 0;
        if (tap_.WaitReadable(left) < 0) {
            waitError_ = errno != 0 ? errno : EIO;
            return;
        }
        answers_.TakeWaiting();
        Collect(early_);
    }
}

void PacketArpProbe::Collect(std::vector<uint32_t>& sources) {
    for (const auto& [address, mac] : tap_.TakeHeard()) {
        const auto flight = flying_.find(address);
        if (flight != flying_.end() && !flight->second.mac) {
            flight->second.mac = mac;  // the first that answered is the row's
            sources.push_back(address);
        }
    }
}

}  // namespace nodulex
