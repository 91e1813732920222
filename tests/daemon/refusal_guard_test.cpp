// The refusal counter on a clock the test moves: when a peer is held, and what the operator is
// told and how often.
#include "daemon/refusal_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nodulex {
namespace {

using namespace std::chrono_literals;

uint32_t Ip(const char* text) {
    return inet_addr(text);
}

class RefusalCounterTest : public testing::Test {
  protected:
    // Counts one refusal of `peer`; whether it was held before it.
    bool Refuse(const char* peer) { return counter_.Count(Ip(peer), notes_); }
    std::vector<std::string> Notes() { return std::exchange(notes_, {}); }
    std::vector<std::string> Due() {
        counter_.DueReports(notes_);
        return Notes();
    }

    GuardClock::time_point now_{};
    RefusalCounter counter_{[this] { return now_; }};
    std::vector<std::string> notes_;
};

TEST_F(RefusalCounterTest, FiveRefusalsWithinAMinuteHoldThePeerUntilTheyAgeOut) {
    for (int i = 0; i < kRefusalsBeforeHold; ++i) {
        EXPECT_FALSE(counter_.Held(Ip("10.77.0.9"))) << i;
        EXPECT_FALSE(Refuse("10.77.0.9")) << i;
        now_ += 10s;
    }
    // 50 s after the first: the sixth is held, and so is any other connection of that peer.
    EXPECT_TRUE(counter_.Held(Ip("10.77.0.9")));
    EXPECT_TRUE(Refuse("10.77.0.9"));
    EXPECT_FALSE(counter_.Held(Ip("10.77.0.10"))) << "another peer pays for nothing";

    // The window slides: held while the latest five (10 s .. 50 s) fall within a minute.
    now_ += 15s;
    EXPECT_TRUE(counter_.Held(Ip("10.77.0.9")));
    now_ += 10s;
    EXPECT_FALSE(counter_.Held(Ip("10.77.0.9")));
    EXPECT_FALSE(Refuse("10.77.0.9"));
}

TEST_F(RefusalCounterTest, RefusalsSpreadOverMoreThanAMinuteNeverHold) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(Refuse("10.77.0.9")) << i;
        now_ += 13s;  // five take 52 s, the sixth comes 65 s after the first
    }
}

TEST_F(RefusalCounterTest, EachPeerIsReportedAtMostOnceAMinuteWithItsCount) {
    Refuse("10.77.0.9");
    EXPECT_EQ(Notes(),
              std::vector<std::string>{"1 refused request from 10.77.0.9 in the last minute"});
    for (int i = 0; i < 36; ++i) {
        now_ += 1s;
        Refuse("10.77.0.9");
    }
    Refuse("192.0.2.7");  // another peer is told of on its own
    EXPECT_EQ(Notes(),
              std::vector<std::string>{"1 refused request from 192.0.2.7 in the last minute"});
    ASSERT_TRUE(counter_.NextReport());
    EXPECT_EQ(*counter_.NextReport() - now_, kRefusalWindow - 36s);
    EXPECT_EQ(Due(), std::vector<std::string>{}) << "before its minute is over";

    now_ = *counter_.NextReport();
    EXPECT_EQ(Due(),
              std::vector<std::string>{"36 refused requests from 10.77.0.9 in the last minute"});
    EXPECT_FALSE(counter_.NextReport());

    // Over two windows: the next line again only a minute after this one.
    now_ += 30s;
    Refuse("10.77.0.9");
    EXPECT_EQ(Notes(), std::vector<std::string>{});
    now_ += 30s;
    EXPECT_EQ(Due(),
              std::vector<std::string>{"1 refused request from 10.77.0.9 in the last minute"});
}

TEST_F(RefusalCounterTest, TableKeepsAFixedNumberOfPeersAndDropsTheOldest) {
    // The peer refused longest ago is held and owes a report when it is pushed out.
    for (int i = 0; i <= kRefusalsBeforeHold; ++i) {
        Refuse("10.0.0.0");
    }
    ASSERT_TRUE(counter_.Held(Ip("10.0.0.0")));
    for (uint32_t i = 1; i < kMaxGuardedPeers; ++i) {
        now_ += 1ms;
        counter_.Count(htonl(0x0a000000u + i), notes_);
    }
    EXPECT_EQ(counter_.PeerCount(), kMaxGuardedPeers);
    Notes();

    now_ += 1ms;
    Refuse("192.0.2.1");
    EXPECT_EQ(counter_.PeerCount(), kMaxGuardedPeers);
    EXPECT_EQ(Notes(), (std::vector<std::string>{
                           "5 refused requests from 10.0.0.0 in the last minute",
                           "1 refused request from 192.0.2.1 in the last minute",
                       }));
    EXPECT_FALSE(counter_.Held(Ip("10.0.0.0")));

    // Peers that are neither held nor owed a report are forgotten once a report falls due.
    now_ += kRefusalWindow + 1s;
    EXPECT_EQ(Due(), std::vector<std::string>{});
    EXPECT_EQ(counter_.PeerCount(), 0u);
}

}  // namespace
}  // namespace nodulex
