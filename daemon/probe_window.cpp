#include "daemon/probe_window.h"

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>

namespace nodulex {

namespace {

using TimePoint = Clock::TimePoint;

// Walks the spans' addresses in order, counting in 64 bits so that a span ending at
// 255.255.255.255 cannot wrap.
class TargetCursor {
  public:
    explicit TargetCursor(const std::vector<AddressSpan>& spans) : spans_(spans) { Settle(); }
    bool Done() const { return span_ >= spans_.size(); }
    // The current address, network byte order; only while !Done().
    uint32_t Address() const { return htonl(static_cast<uint32_t>(at_)); }
    void Advance() {
        ++at_;
        Settle();
    }

  private:
    // Moves onto an address that exists: past the end of a span, on to the next that is not
    // empty.
    void Settle() {
        while (span_ < spans_.size()) {
            const AddressSpan& span = spans_[span_];
            if (!started_) {
                at_ = span.first;
                started_ = true;
            }
            if (at_ <= span.last) {
                return;
            }
            ++span_;
            started_ = false;
        }
    }

    const std::vector<AddressSpan>& spans_;
    std::size_t span_ = 0;
    uint64_t at_ = 0;
    bool started_ = false;
};

struct Deadline {
    TimePoint when;
    uint64_t order;  // the address's place in the sweep
    uint32_t address;
    bool operator>(const Deadline& other) const {
        return when != other.when ? when > other.when : order > other.order;
    }
};

class Sweep {
  public:
    Sweep(const SweepPlan& plan, SweepProbe& probe, Clock& clock)
        : plan_(plan),
          probe_(probe),
          clock_(clock),
          window_(static_cast<std::size_t>(
              std::clamp(plan.pacing.window, kMinProbeWindow, kMaxProbeWindow))),
          capacity_(static_cast<std::size_t>(std::max(plan.capacity, 0))),
          rate_(std::clamp(plan.pacing.rate, kMinProbeRate, kMaxProbeRate)),
          bucket_(rate_, BucketDepth(rate_), clock.Now()),
          next_(plan.spans) {}

    std::vector<SweepHit> Run() {
        if (capacity_ == 0) {
            return {};
        }
        std::vector<uint32_t> sources;
        for (;;) {
            const TimePoint now = clock_.Now();
            ExpireDue(now);
            // Everything the bucket holds goes out in one go, so that a low rate wakes once a
            // batch rather than once a probe.
            while (Room() && MaySend(now)) {
                Send();
            }
            if (inFlight_.empty() && !MoreToSend()) {
                break;
            }
            sources.clear();
            if (!probe_.Await(WakeUp(now), sources)) {
                EndAllInFlight();
                continue;
            }
            for (const uint32_t source : sources) {
                TakeAnswer(source);
            }
        }
        std::sort(hits_.begin(), hits_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SweepHit> rows;
        for (std::size_t i = 0; i < hits_.size() && i < capacity_; ++i) {
            rows.push_back(hits_[i].second);
        }
        return rows;
    }

  private:
    // The window of 1 is the one-at-a-time sweep, which sends the next probe at once.
    bool Paced() const { return window_ > 1; }
    bool MoreToSend() const { return !next_.Done() && hits_.size() < capacity_; }
    // The burst allowance: a probe may always go when none is in flight, as the one-at-a-time
    // sweep sends its next one, so that no rate makes a window slower than that sweep. Other
    // probes take a token. Sets tokenTaken_ for Send.
    bool MaySend(TimePoint now) {
        tokenTaken_ = false;
        if (!Paced()) {
            return true;
        }
        tokenTaken_ = bucket_.TryTake(now);
        return tokenTaken_ || inFlight_.empty();
    }
    // Whether the next address may be sent now but for the bucket.
    bool Room() const {
        return MoreToSend() && inFlight_.size() < window_ && !inFlight_.contains(next_.Address());
    }

    void Send() {
        const uint32_t address = next_.Address();
        next_.Advance();
        const uint64_t order = sent_++;
        SweepHit hit;
        hit.address = address;
        switch (probe_.Begin(address, hit)) {
            case SweepProbe::Start::kSent:
                inFlight_.emplace(address, order);
                deadlines_.push({clock_.Now() + plan_.answerWait, order, address});
                return;
            case SweepProbe::Start::kAnswered:
                Record(order, hit);
                break;
            case SweepProbe::Start::kUnanswered:
                break;
        }
        if (tokenTaken_) {
            bucket_.GiveBack();  // nothing went out
        }
    }

    // The earliest moment something is due: the next deadline, or the next send.
    TimePoint WakeUp(TimePoint now) const {
        TimePoint until = TimePoint::max();
        if (!deadlines_.empty()) {
            until = deadlines_.top().when;
        }
        if (Room()) {
            until = std::min(until, Paced() && !inFlight_.empty()
                                        ? bucket_.NextBatch(window_ - inFlight_.size())
                                        : now);
        }
        return until;
    }

    void ExpireDue(TimePoint now) {
        while (!deadlines_.empty() && deadlines_.top().when <= now) {
            const Deadline due = deadlines_.top();
            deadlines_.pop();
            const auto flight = inFlight_.find(due.address);
            if (flight == inFlight_.end() || flight->second != due.order) {
                continue;  // answered before its time was over
            }
            inFlight_.erase(flight);
            Expire(due.order, due.address);
        }
    }

    void Expire(uint64_t order, uint32_t address) {
        SweepHit hit;
        hit.address = address;
        if (probe_.Expire(address, hit)) {
            Record(order, hit);
        }
    }

    void EndAllInFlight() {
        const auto ending = std::exchange(inFlight_, {});
        for (const auto& [address, order] : ending) {
            Expire(order, address);
        }
    }

    void TakeAnswer(uint32_t source) {
        const auto flight = inFlight_.find(source);
        if (flight == inFlight_.end()) {
            return;  // not probed, or its time is over: a late answer counts for nothing
        }
        SweepHit hit;
        hit.address = source;
        if (!probe_.Confirm(source, hit)) {
            return;
        }
        const uint64_t order = flight->second;
        inFlight_.erase(flight);
        Record(order, hit);
    }

    void Record(uint64_t order, const SweepHit& hit) {
        hits_.emplace_back(order, hit);
        if (hits_.size() >= capacity_) {
            DropPastTheLimit();
        }
    }

    // With `capacity_` answers in hand, the last row the table can take is the capacity-th
    // of them in order, or one before it that is still in flight: probes after it would only
    // give rows past the limit, so they end now.
    void DropPastTheLimit() {
        auto last = hits_.begin() + static_cast<std::ptrdiff_t>(capacity_ - 1);
        std::nth_element(hits_.begin(), last, hits_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const uint64_t cutoff = last->first;
        for (auto flight = inFlight_.begin(); flight != inFlight_.end();) {
            if (flight->second > cutoff) {
                SweepHit ignored;
                probe_.Expire(flight->first, ignored);
                flight = inFlight_.erase(flight);
            } else {
                ++flight;
            }
        }
    }

    const SweepPlan& plan_;
    SweepProbe& probe_;
    Clock& clock_;
    const std::size_t window_;
    const std::size_t capacity_;
    const int rate_;
    TokenBucket bucket_;
    TargetCursor next_;
    bool tokenTaken_ = false;  // by the probe being sent
    uint64_t sent_ = 0;
    std::unordered_map<uint32_t, uint64_t> inFlight_;  // address → its place in the sweep
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
    std::vector<std::pair<uint64_t, SweepHit>> hits_;
};

}  // namespace

int BucketDepth(int rate) {
    const long long depth = static_cast<long long>(rate) * kProbeBurstSpan.count() / 1000;
    return static_cast<int>(std::max(1LL, depth));
}

TokenBucket::TokenBucket(int rate, int depth, Clock::TimePoint start)
    : interval_(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(rate, 1)),
      depth_(static_cast<std::size_t>(std::max(depth, 1))),
      tolerance_(interval_ * (std::max(depth, 1) - 1)),
      due_(start) {}

bool TokenBucket::TryTake(Clock::TimePoint now) {
    if (now < due_ - tolerance_) {
        return false;
    }
    due_ = std::max(due_, now) + interval_;
    return true;
}

void TokenBucket::GiveBack() {
    due_ -= interval_;
}

Clock::TimePoint TokenBucket::NextToken() const {
    return due_ - tolerance_;
}

Clock::TimePoint TokenBucket::NextBatch(std::size_t wanted) const {
    const auto more = static_cast<long>(std::min(wanted, depth_)) - 1;
    return NextToken() + interval_ * std::max(more, 0L);
}

std::vector<SweepHit> RunSweep(const SweepPlan& plan, SweepProbe& probe, Clock& clock) {
    return Sweep(plan, probe, clock).Run();
}

}  // namespace nodulex
