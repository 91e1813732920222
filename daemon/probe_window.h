// The engine under the ARP phase and the ping sweep: addresses probed in their order with up to
// a window of them in flight, each with its own answer deadline, the probes paced by a token
// bucket, and the answers merged back into the order of the addresses, so that the rows are
// those of the one-at-a-time sweep. A window of 1 is that sweep.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "daemon/platform/address_table.h"
#include "daemon/platform/clock.h"

namespace nodulex {

inline constexpr int kMinProbeWindow = 1;
// As many as the kernel's neighbour table holds by default (gc_thresh3).
inline constexpr int kMaxProbeWindow = 1024;
inline constexpr int kDefaultProbeWindow = 1;  // one address at a time
inline constexpr int kMinProbeRate = 1;        // probes per second
inline constexpr int kMaxProbeRate = 1000000;
inline constexpr int kDefaultProbeRate = 1000;
// How much of the rate the bucket holds: after a slow send the sender catches up, and over
// any span this long it never sends more than the rate allows plus one probe.
inline constexpr std::chrono::milliseconds kProbeBurstSpan{5};

struct ProbePacing {
    int window = kDefaultProbeWindow;  // addresses in flight at most
    int rate = kDefaultProbeRate;      // probes sent per second at most, with a window above 1
};

// The probes a bucket of kProbeBurstSpan holds at `rate`; at least one.
int BucketDepth(int rate);

// A token bucket (as the generic cell rate algorithm keeps it: the time the next probe is due).
// It starts full.
class TokenBucket {
  public:
    TokenBucket(int rate, int depth, Clock::TimePoint start);
    // Takes a token when one is there at `now`.
    bool TryTake(Clock::TimePoint now);
    // Puts back the token last taken, for a probe that sent nothing after all.
    void GiveBack();
    // When the next token is there.
    Clock::TimePoint NextToken() const;
    // When `wanted` tokens are there, or the bucket is full: the time to wake for a batch.
    Clock::TimePoint NextBatch(std::size_t wanted) const;

  private:
    std::chrono::nanoseconds interval_;  // 1 / rate
    std::size_t depth_;
    std::chrono::nanoseconds tolerance_;  // (depth - 1) intervals
    Clock::TimePoint due_;
};

// Addresses from `first` to `last` inclusive, in host byte order.
struct AddressSpan {
    uint32_t first = 0;
    uint32_t last = 0;
};

// An address that answered, in network byte order, with what its probe learnt.
struct SweepHit {
    uint32_t address = 0;
    MacAddress mac{};  // the ARP phase's
};

// One phase's probe, which the engine tells when to act. Addresses in network byte order.
class SweepProbe {
  public:
    enum class Start { kSent, kAnswered, kUnanswered };
    virtual ~SweepProbe() = default;
    // Starts the probe of `address`: sends it (kSent, its answer is awaited), or settles it at
    // once without sending anything (kAnswered with `hit` filled, or kUnanswered).
    virtual Start Begin(uint32_t address, SweepHit& hit) = 0;
    // Waits until `until` at the latest, returning as soon as something has arrived; appends
    // the addresses that answers came from (probed or not: the engine picks). False when the
    // receiver failed: every probe in flight then ends unanswered.
    virtual bool Await(Clock::TimePoint until, std::vector<uint32_t>& sources) = 0;
    // An answer came from `address` while its probe was in flight: true when it counts, with
    // `hit` filled; false keeps the probe waiting for the rest of its time.
    virtual bool Confirm(uint32_t address, SweepHit& hit) = 0;
    // The probe's time is over (or its row could no longer be kept) without a counted answer:
    // a last look (true with `hit` filled) and whatever clearing up the probe needs.
    virtual bool Expire(uint32_t address, SweepHit& hit) = 0;
};

struct SweepPlan {
    std::vector<AddressSpan> spans;          // probed span after span
    std::chrono::microseconds answerWait{};  // each address's, from its own send
    int capacity = 0;                        // rows left in the table
    ProbePacing pacing;
};

// Probes every address of the plan and returns the answers in the addresses' order, at most
// `capacity` of them. Once `capacity` answers are certain to come first, nothing more is
// sent, as the one-at-a-time sweep stops when the table is full. An address listed twice (by
// overlapping spans) is probed twice, never both at once.
std::vector<SweepHit> RunSweep(const SweepPlan& plan, SweepProbe& probe, Clock& clock);

}  // namespace nodulex
