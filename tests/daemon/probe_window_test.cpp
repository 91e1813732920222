// The sweep engine on a scripted probe and a fake clock: its window, its pace, each address's
// own deadline, the row limit, and that every window gives the rows of the one-at-a-time sweep.
#include "daemon/probe_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "fakes/fake_platform.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

// Addresses answer a set time after their own send, or never; some are settled without a send
// (as an entry an administrator set). Records what the engine asks of it.
class ScriptedProbe : public SweepProbe {
  public:
    explicit ScriptedProbe(fakes::FakeClock& clock) : clock_(clock) {}

    std::map<uint32_t, std::chrono::microseconds> answersAfter;
    std::set<uint32_t> settled;
    bool receiverFails = false;  // the next Await fails
    std::vector<uint32_t> sent;
    std::vector<TimePoint> sentAt;
    std::vector<uint32_t> expired;
    std::set<uint32_t> inFlight;
    std::size_t mostInFlight = 0;
    bool sentWhileInFlight = false;
    int awaits = 0;

    Start Begin(uint32_t address, SweepHit& hit) override {
        if (settled.contains(address)) {
            hit.mac[5] = 0x5e;
            return Start::kAnswered;
        }
        sentWhileInFlight |= inFlight.contains(address);
        sent.push_back(address);
        sentAt.push_back(clock_.Now());
        inFlight.insert(address);
        mostInFlight = std::max(mostInFlight, inFlight.size());
        if (const auto after = answersAfter.find(address); after != answersAfter.end()) {
            arriving_.emplace(clock_.Now() + after->second, address);
        }
        return Start::kSent;
    }
    bool Await(TimePoint until, std::vector<uint32_t>& sources) override {
        ++awaits;
        if (std::exchange(receiverFails, false)) {
            return false;
        }
        if (!arriving_.empty() && arriving_.begin()->first <= until) {
            clock_.AdvanceTo(arriving_.begin()->first);
            while (!arriving_.empty() && arriving_.begin()->first <= clock_.Now()) {
                sources.push_back(arriving_.begin()->second);
                arriving_.erase(arriving_.begin());
            }
            return true;
        }
        clock_.AdvanceTo(until);
        return true;
    }
    bool Confirm(uint32_t address, SweepHit& hit) override {
        inFlight.erase(address);
        hit.mac[5] = static_cast<uint8_t>(ntohl(address));
        return true;
    }
    bool Expire(uint32_t address, SweepHit&) override {
        inFlight.erase(address);
        expired.push_back(address);
        return false;
    }

  private:
    fakes::FakeClock& clock_;
    std::multimap<TimePoint, uint32_t> arriving_;
};

uint32_t Host(uint32_t n) {
    return htonl(0x0a4d0000 | n);  // 10.77.x.y
}

SweepPlan Plan(uint32_t first, uint32_t last, int window, int rate = kDefaultProbeRate,
               int capacity = kMaxHostRows) {
    SweepPlan plan;
    plan.spans = {{0x0a4d0000 | first, 0x0a4d0000 | last}};
    plan.answerWait = 10ms;
    plan.capacity = capacity;
    plan.pacing = {window, rate};
    return plan;
}

std::vector<uint32_t> Addresses(const std::vector<SweepHit>& hits) {
    std::vector<uint32_t> out;
    for (const SweepHit& hit : hits) {
        out.push_back(ntohl(hit.address) & 0xffff);
    }
    return out;
}

TEST(TokenBucket, StartsFullThenGivesOneTokenPerInterval) {
    const TimePoint start{};
    TokenBucket bucket(1000, 3, start);
    EXPECT_TRUE(bucket.TryTake(start));
    EXPECT_TRUE(bucket.TryTake(start));
    EXPECT_TRUE(bucket.TryTake(start));
    EXPECT_FALSE(bucket.TryTake(start));
    EXPECT_EQ(bucket.NextToken(), start + 1ms);
    EXPECT_FALSE(bucket.TryTake(start + 999us));
    EXPECT_TRUE(bucket.TryTake(start + 1ms));
    EXPECT_FALSE(bucket.TryTake(start + 1ms));
    bucket.GiveBack();
    EXPECT_TRUE(bucket.TryTake(start + 1ms));
    // Idle time fills the bucket up to its depth, never beyond.
    const TimePoint later = start + 1s;
    int taken = 0;
    while (bucket.TryTake(later)) {
        ++taken;
    }
    EXPECT_EQ(taken, 3);
}

TEST(TokenBucket, DepthIsTheBurstSpanOfTheRate) {
    EXPECT_EQ(BucketDepth(1), 1);
    EXPECT_EQ(BucketDepth(200), 1);
    EXPECT_EQ(BucketDepth(1000), 5);
    EXPECT_EQ(BucketDepth(20000), 100);
    EXPECT_EQ(BucketDepth(kMaxProbeRate), 5000);
}

struct PaceCase {
    const char* name;
    int window;
    int rate;
    bool fillsWindow;  // the rate lets the window fill within the addresses' wait
};

class SweepPace : public ::testing::TestWithParam<PaceCase> {};

// Silent addresses only, so that the window and the bucket alone set the pace.
TEST_P(SweepPace, KeepsTheWindowAndTheRate) {
    const PaceCase& c = GetParam();
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    const TimePoint start = clock.Now();
    RunSweep(Plan(1, 600, c.window, c.rate), probe, clock);

    ASSERT_EQ(probe.sent.size(), 600u);
    EXPECT_LE(probe.mostInFlight, static_cast<std::size_t>(c.window));
    if (c.fillsWindow) {
        EXPECT_EQ(probe.mostInFlight, static_cast<std::size_t>(std::min(c.window, 600)));
    }
    const auto interval = std::chrono::nanoseconds(1s) / c.rate;
    const int depth = BucketDepth(c.rate);
    for (std::size_t i = 0; i < probe.sentAt.size(); ++i) {
        // The bucket's depth goes at once; every later probe waits for its token.
        const auto earliest = start + interval * (static_cast<long>(i) - depth + 1);
        EXPECT_GE(probe.sentAt[i], earliest) << "probe " << i;
        // Each address waits its own 10 ms from its own send.
        if (i >= static_cast<std::size_t>(c.window)) {
            EXPECT_GE(probe.sentAt[i], probe.sentAt[i - c.window] + 10ms) << "probe " << i;
        }
    }
    EXPECT_EQ(probe.expired.size(), 600u);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, SweepPace,
    ::testing::Values(PaceCase{"LowRateSetsThePace", 256, 200, false},
                      PaceCase{"DefaultRate", 64, kDefaultProbeRate, false},
                      PaceCase{"HighRateTheWindowSetsThePace", 256, 20000, true},
                      PaceCase{"WholeWindow", kMaxProbeWindow, kMaxProbeRate, true}),
    [](const ::testing::TestParamInfo<PaceCase>& param) { return param.param.name; });

// Most addresses answer after 300 µs, every tenth is silent: the one-at-a-time sweep then
// runs faster than low rates would let a window send.
TEST(Sweep, WindowIsNeverSlowerThanOneAtATimeAtAnyRate) {
    for (const int rate : {kMinProbeRate, 200, kDefaultProbeRate, 20000}) {
        TimePoint::duration took[2];
        for (const int window : {1, 256}) {
            fakes::FakeClock clock;
            ScriptedProbe probe(clock);
            for (uint32_t n = 1; n <= 254; ++n) {
                if (n % 10 != 0) {
                    probe.answersAfter[Host(n)] = 300us;
                }
            }
            const TimePoint start = clock.Now();
            EXPECT_EQ(RunSweep(Plan(1, 254, window, rate), probe, clock).size(), 229u);
            EXPECT_LE(probe.mostInFlight, 256u);
            took[window == 1 ? 0 : 1] = clock.Now() - start;
        }
        EXPECT_LE(took[1], took[0]) << "rate " << rate;
    }
}

TEST(Sweep, PacingWakesOnceABatchOfTheBucket) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    RunSweep(Plan(1, 600, 256, kDefaultProbeRate), probe, clock);
    ASSERT_EQ(probe.sent.size(), 600u);
    // A batch of the bucket's depth goes per wake-up, and its probes' deadlines fall together.
    EXPECT_LE(probe.awaits, 2 * 600 / BucketDepth(kDefaultProbeRate) + 2);
}

TEST(Sweep, OneAtATimeSendsEachProbeOnceTheLastHasEndedWithoutPacing) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    probe.answersAfter[Host(2)] = 3ms;
    const TimePoint start = clock.Now();
    const auto hits = RunSweep(Plan(1, 3, 1, 1), probe, clock);  // rate 1 is not applied
    EXPECT_EQ(Addresses(hits), std::vector<uint32_t>{2});
    ASSERT_EQ(probe.sentAt.size(), 3u);
    EXPECT_EQ(probe.sentAt[1], start + 10ms);  // after the first one's whole wait
    EXPECT_EQ(probe.sentAt[2], start + 13ms);  // at once after the second one's answer
    EXPECT_EQ(clock.Now(), start + 23ms);
}

TEST(Sweep, EachAddressHasItsOwnDeadlineFromItsOwnSend) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    // Rate 100: one send every 10 ms after the first, so address n goes out at (n - 1) x 10 ms
    // and its deadline is n x 10 ms.
    probe.answersAfter[Host(1)] = 9ms;   // in time
    probe.answersAfter[Host(2)] = 11ms;  // after its own deadline, while others still wait
    probe.answersAfter[Host(3)] = 10ms;  // at the very end of its wait: still in time
    probe.answersAfter[Host(4)] = 2ms;
    const auto hits = RunSweep(Plan(1, 5, 8, 100), probe, clock);
    EXPECT_EQ(Addresses(hits), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(probe.expired, (std::vector<uint32_t>{Host(2), Host(5)}));
}

TEST(Sweep, AnswersFromAddressesNotInFlightCountForNothing) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    probe.answersAfter[Host(1)] = 15ms;  // comes while 2 is in flight: 1's time is over
    const auto hits = RunSweep(Plan(1, 2, 1), probe, clock);
    EXPECT_TRUE(hits.empty());
}

TEST(Sweep, EveryWindowGivesTheRowsOfTheOneAtATimeSweep) {
    std::mt19937 random(16);
    for (int round = 0; round < 20; ++round) {
        std::map<uint32_t, std::chrono::microseconds> answers;
        std::set<uint32_t> settled;
        for (uint32_t n = 1; n <= 300; ++n) {
            const auto pick = random() % 10;
            if (pick < 4) {
                answers[Host(n)] = std::chrono::microseconds(random() % 9900);
            } else if (pick == 4) {
                settled.insert(Host(n));
            }
        }
        std::vector<std::vector<uint32_t>> rows;
        for (const int window : {1, 2, 37, 256, kMaxProbeWindow}) {
            fakes::FakeClock clock;
            ScriptedProbe probe(clock);
            probe.answersAfter = answers;
            probe.settled = settled;
            rows.push_back(Addresses(RunSweep(Plan(1, 300, window, 5000), probe, clock)));
            EXPECT_TRUE(probe.inFlight.empty());
        }
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i], rows[0]) << "round " << round << ", window #" << i;
        }
        EXPECT_EQ(rows[0].size(), answers.size() + settled.size());
    }
}

TEST(Sweep, RowLimitKeepsTheFirstAnswersInOrderAndStopsSending) {
    for (const int window : {1, 16, 256}) {
        fakes::FakeClock clock;
        ScriptedProbe probe(clock);
        for (uint32_t n = 1; n <= 100; ++n) {
            // Later addresses answer sooner, so that they come in first.
            if (n % 2 == 0) {
                probe.answersAfter[Host(n)] = std::chrono::microseconds(9000 - n * 50);
            }
        }
        const auto hits = RunSweep(Plan(1, 100, window, 20000, 5), probe, clock);
        EXPECT_EQ(Addresses(hits), (std::vector<uint32_t>{2, 4, 6, 8, 10})) << window;
        // The one-at-a-time sweep sends up to the fifth answer; a window sends no further than
        // the window reaches past it.
        EXPECT_GE(probe.sent.size(), 10u) << window;
        EXPECT_LE(probe.sent.size(), static_cast<std::size_t>(9 + window)) << window;
        EXPECT_TRUE(probe.inFlight.empty()) << window;
    }
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    EXPECT_TRUE(RunSweep(Plan(1, 100, 256, 20000, 0), probe, clock).empty());
    EXPECT_TRUE(probe.sent.empty());
}

TEST(Sweep, ProbesPastTheLastRowEndAsSoonAsTheRowsAreCertain) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    probe.answersAfter[Host(1)] = 1ms;
    probe.answersAfter[Host(2)] = 1ms;
    const TimePoint start = clock.Now();
    const auto hits = RunSweep(Plan(1, 100, 256, kMaxProbeRate, 2), probe, clock);
    EXPECT_EQ(Addresses(hits), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(clock.Now(), start + 1ms);   // not the 10 ms of the silent ones
    EXPECT_EQ(probe.expired.size(), 98u);  // each cleared up all the same
    EXPECT_TRUE(probe.inFlight.empty());
}

TEST(Sweep, AddressListedTwiceIsProbedTwiceNeverBothAtOnce) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    probe.answersAfter[Host(12)] = 1ms;
    SweepPlan plan = Plan(10, 13, 64);
    plan.spans.push_back({0x0a4d0000 | 12, 0x0a4d0000 | 14});
    const auto hits = RunSweep(plan, probe, clock);
    EXPECT_EQ(Addresses(hits), (std::vector<uint32_t>{12, 12}));
    EXPECT_EQ(probe.sent.size(), 7u);
    EXPECT_FALSE(probe.sentWhileInFlight);
}

TEST(Sweep, SpansUpToTheTopOfTheAddressSpaceDoNotWrap) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    SweepPlan plan = Plan(1, 1, 4);
    plan.spans = {{0xfffffffe, 0xffffffff}, {5, 4}, {0, 0}};  // an empty span is passed over
    RunSweep(plan, probe, clock);
    EXPECT_EQ(probe.sent, (std::vector<uint32_t>{htonl(0xfffffffe), 0xffffffff, 0}));
}

TEST(Sweep, FailedReceiverEndsTheProbesInFlightAndTheSweepGoesOn) {
    fakes::FakeClock clock;
    ScriptedProbe probe(clock);
    probe.answersAfter[Host(1)] = 1ms;
    probe.answersAfter[Host(2)] = 1ms;
    probe.receiverFails = true;  // right after the first send
    const auto hits = RunSweep(Plan(1, 2, 1), probe, clock);
    EXPECT_EQ(Addresses(hits), std::vector<uint32_t>{2});
    EXPECT_EQ(probe.expired, std::vector<uint32_t>{Host(1)});
}

}  // namespace
}  // namespace nodulex
