// The capture of every ARP answer during a sweep: which packets count, its bounds, and the
// other MACs that reach the rows and the history, scan after scan, with and without a window.
#include "daemon/packet/arp_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/arp_phase.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"
#include "daemon/scan_history.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::Ip;

constexpr MacAddress kOwner = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};
constexpr MacAddress kIntruder = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc};
constexpr MacAddress kThird = {0x3c, 0x5a, 0xb4, 0x01, 0x02, 0x03};
constexpr ProbePacing kOneAtATime{1, kDefaultProbeRate};
constexpr ProbePacing kWide{256, 20000};

std::vector<uint8_t> Packet(uint16_t operation, const MacAddress& mac, const char* sender,
                            const char* target) {
    return BuildArpFrame({operation, mac, Ip(sender), {}, Ip(target)});
}

class ArpAnswersTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        state_->manufacturers.count = 1;
        state_->manufacturers.slots.assign(2 * kOuiSlotSize, '\0');
        const std::string maker = "0003-93 Apple, Inc.";
        maker.copy(state_->manufacturers.slots.data(), maker.size());
    }
    // The other MACs of each row that has any, as "ip: mac (vendor) ...".
    std::vector<std::string> OtherAnswers() const {
        std::vector<std::string> out;
        for (const history::ScanRow& row : HistoryRows(
                 state_->scan.hostTable, state_->manufacturers, state_->scan.alsoAnswered)) {
            if (row.alsoAnswered.empty()) {
                continue;
            }
            std::string line = row.ip + ":";
            for (const history::Answer& answer : row.alsoAnswered) {
                line += " " + answer.mac + " (" + answer.vendor + ")";
            }
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(ArpAnswersTest, RepliesAndAnnouncementsOfSweptAddressesCountAndNothingElse) {
    ArpAnswers answers(fake_.arp, {{ntohl(Ip("10.77.0.10")), ntohl(Ip("10.77.0.20"))}});
    ASSERT_TRUE(answers.Open(100));
    const MacAddress broadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const MacAddress multicast = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    const std::vector<std::vector<uint8_t>> packets = {
        Packet(kArpReply, kOwner, "10.77.0.10", "10.77.0.2"),
        Packet(kArpReply, kOwner, "10.77.0.10", "10.77.0.2"),  // the same again: once
        Packet(kArpReply, kIntruder, "10.77.0.10", "10.77.0.2"),
        Packet(kArpRequest, kThird, "10.77.0.10", "10.77.0.10"),  // an announcement
        Packet(kArpRequest, kThird, "10.77.0.11", "10.77.0.2"),   // only a question
        Packet(kArpReply, kThird, "10.77.0.9", "10.77.0.2"),      // not swept
        Packet(kArpReply, kThird, "10.77.0.21", "10.77.0.2"),     // not swept
        Packet(kArpReply, broadcast, "10.77.0.12", "10.77.0.2"),  // no station's MAC
        Packet(kArpReply, multicast, "10.77.0.12", "10.77.0.2"),
        Packet(kArpReply, {}, "10.77.0.12", "10.77.0.2"),
        Packet(3, kThird, "10.77.0.12", "10.77.0.12"),  // RARP
        {0x00, 0x01, 0x08, 0x00},                       // a runt
        Packet(kArpReply, kIntruder, "10.77.0.20", "10.77.0.20"),
    };
    for (const auto& packet : packets) {
        fake_.arp.Arrive(0us, packet);
    }
    answers.TakeWaiting();
    EXPECT_EQ(answers.MacsOf(Ip("10.77.0.10")),
              (std::vector<HardwareAddress>{kOwner, kIntruder, kThird}));
    EXPECT_TRUE(answers.MacsOf(Ip("10.77.0.11")).empty());
    EXPECT_TRUE(answers.MacsOf(Ip("10.77.0.12")).empty());
    EXPECT_TRUE(answers.MacsOf(Ip("10.77.0.9")).empty());
    EXPECT_EQ(answers.MacsOf(Ip("10.77.0.20")), std::vector<HardwareAddress>{kIntruder});
    EXPECT_EQ(answers.error(), 0);
}

TEST_F(ArpAnswersTest, AnAddressKeepsABoundedNumberOfMacsAndAFailedSocketEndsTheCapture) {
    ArpAnswers answers(fake_.arp, {{ntohl(Ip("10.77.0.10")), ntohl(Ip("10.77.0.10"))}});
    ASSERT_TRUE(answers.Open(100));
    for (uint8_t n = 0; n < 2 * kMaxAnswerMacsPerAddress; ++n) {
        MacAddress mac = kThird;
        mac[5] = n;
        fake_.arp.Arrive(0us, Packet(kArpReply, mac, "10.77.0.10", "10.77.0.2"));
    }
    // More than one look takes: the rest waits for the next.
    for (int i = 0; i < kMaxAnswerPacketsPerLook; ++i) {
        fake_.arp.Arrive(0us, Packet(kArpReply, kThird, "10.77.0.10", "10.77.0.2"));
    }
    answers.TakeWaiting();
    answers.TakeWaiting();
    const auto& macs = answers.MacsOf(Ip("10.77.0.10"));
    ASSERT_EQ(macs.size(), kMaxAnswerMacsPerAddress);
    EXPECT_EQ(macs.back()[5], kMaxAnswerMacsPerAddress - 1);

    fake_.arp.receiveError = ENETDOWN;
    answers.TakeWaiting();
    EXPECT_EQ(answers.error(), ENETDOWN);
    EXPECT_EQ(answers.MacsOf(Ip("10.77.0.10")).size(), kMaxAnswerMacsPerAddress);
}

// The report keeps one row per address with the MAC the cache holds; the other MACs that
// answered go with the row to the history, with their vendors.
TEST_F(ArpAnswersTest, EveryMacThatAnsweredReachesTheRowOfItsAddressScanAfterScan) {
    LiveInterface({{10, 12}});
    state_->settings.ArpTO = 6;
    Host("10.77.0.10", kOwner);
    Host("10.77.0.12", kOwner);
    fake_.arp.answers[Ip("10.77.0.10")] = {kIntruder, kThird};
    fake_.arp.answers[Ip("10.77.0.12")] = {kIntruder};  // the last address: its answer comes
    fake_.arp.answerDelay = 2ms;                        // after the cache's
    for (const ProbePacing& pacing : {kOneAtATime, kWide, kOneAtATime}) {
        state_->pacing = pacing;
        for (int scan = 0; scan < 2; ++scan) {
            RunScan(*state_);
            EXPECT_EQ(Rows(), (std::vector<std::string>{
                                  "127.0.0.1|||", "10.77.0.2|0050-5601-0203||", fakes::kSep,
                                  "10.77.0.10|0000-0c11-2233||", "10.77.0.12|0000-0c11-2233||"}));
            EXPECT_EQ(OtherAnswers(),
                      (std::vector<std::string>{
                          "10.77.0.10: 0003-93aa-bbcc (Apple, Inc.) 3c5a-b401-0203 ()",
                          "10.77.0.12: 0003-93aa-bbcc (Apple, Inc.)"}))
                << "window " << pacing.window << ", scan " << scan;
        }
    }
    // An address whose only answer is the cache's has no other MACs.
    fake_.arp.answers.clear();
    RunScan(*state_);
    EXPECT_EQ(OtherAnswers(), std::vector<std::string>{});
    EXPECT_EQ(fake_.arp.openedOn, std::vector<int>(7, 100)) << "one capture per sweep";
}

}  // namespace
}  // namespace nodulex
