// The window sweep's ARP probe: requests built here and sent on a packet socket, replies read
// from the capture, so that the kernel's neighbour cache is neither asked nor cleaned; only
// entries an administrator set are read from it, and never asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daemon/packet/arp_answers.h"
#include "daemon/packet/arp_reply_tap.h"
#include "daemon/packet/arp_send_pool.h"
#include "daemon/packet/arp_sender.h"
#include "daemon/platform/neighbour_cache.h"
#include "daemon/probe_window.h"

namespace nodulex {

class PacketArpProbe : public SweepProbe {
  public:
    // `sender` open on the interface, `answers` reading the capture through `tap`; requests
    // go out from `ownIp` (network byte order) and the sender's MAC, sent by `senderThreads`
    // threads, or by Begin itself when 0.
    PacketArpProbe(NeighbourCache& cache, int kernelIndex, ArpSender& sender, ArpReplyTap& tap,
                   ArpAnswers& answers, uint32_t ownIp, Clock& clock,
                   std::chrono::microseconds answerWait, int senderThreads);

    Start Begin(uint32_t target, SweepHit& hit) override;
    bool Await(Clock::TimePoint until, std::vector<uint32_t>& sources) override;
    bool Confirm(uint32_t target, SweepHit& hit) override;
    bool Expire(uint32_t target, SweepHit& hit) override;

    // The first error a request could not be sent with (an errno, ENOBUFS among them), 0 when
    // none.
    int sendError() const;
    // The errno with which waiting for the capture failed, 0 while it has not.
    int waitError() const { return waitError_; }
    // When the answers to the last request sent are no longer awaited.
    Clock::TimePoint lastDeadline() const;

  private:
    struct Flight {
        std::optional<HardwareAddress> mac;  // the first that answered during the flight
        uint64_t ticket = 0;                 // its request's when sender threads sent it
    };
    // The ticket of a request that Begin sent itself.
    static constexpr uint64_t kSentAlready = ~uint64_t{0};
    // Reads the capture until `until` or until `target` has an answer.
    void AwaitAnswer(uint32_t target, Clock::TimePoint until);
    bool Receiving() const { return answers_.error() == 0 && waitError_ == 0; }

    // Gives the answers read meanwhile to the addresses in flight that have none yet; appends
    // those addresses to `sources`.
    void Collect(std::vector<uint32_t>& sources);

    NeighbourCache& cache_;
    const int kernelIndex_;
    ArpSender& sender_;
    ArpReplyTap& tap_;
    ArpAnswers& answers_;
    ArpFrame request_;
    Clock& clock_;
    const std::chrono::microseconds answerWait_;
    Clock::TimePoint lastDeadline_;
    int sendError_ = 0;
    int waitError_ = 0;
    std::unique_ptr<ArpSendPool> pool_;            // the sender threads, when there are
    std::unordered_map<uint32_t, Flight> flying_;  // the addresses in flight
    std::unordered_set<uint32_t> asked_;           // every address asked so far
    std::vector<uint32_t> early_;  // sources collected outside Await, for the next one
};

}  // namespace nodulex
