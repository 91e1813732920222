// The ARP phase and the ping sweep on fake platform parts and a fake clock: an ARP wait ends
// when the address answers, and a probe window gives the rows of the one-at-a-time sweep.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/arp_phase.h"
#include "daemon/ping_sweep.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::IcmpDatagram;
using fakes::Ip;

constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};
constexpr MacAddress kMacB = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc};
constexpr ProbePacing kOneAtATime{1, kDefaultProbeRate};
constexpr ProbePacing kWide{256, 20000};

class SweepWindowTest : public fakes::ScanFixture {
  protected:
    // Host 10.77.0.n answering `delay` after it is asked for.
    void HostAfter(uint32_t n, std::chrono::microseconds delay, MacAddress mac = kMacA) {
        const std::string ip = "10.77.0." + std::to_string(n);
        mac[5] = static_cast<uint8_t>(n);
        Host(ip.c_str(), mac);
        fake_.neighbours.answerDelay[Ip(ip.c_str())] = delay;
    }
    // How long `work` took on the fake clock.
    template <typename Work>
    std::chrono::microseconds Took(Work work) {
        const auto start = fake_.clock.Now();
        work();
        return std::chrono::duration_cast<std::chrono::microseconds>(fake_.clock.Now() - start);
    }
    // The rows of two scans with each pacing, one after the other in one daemon state.
    std::vector<std::vector<std::string>> TwoScansEach(const std::vector<ProbePacing>& pacings) {
        std::vector<std::vector<std::string>> scans;
        for (const ProbePacing& pacing : pacings) {
            state_->pacing = pacing;
            for (int scan = 0; scan < 2; ++scan) {
                RunScan(*state_);
                scans.push_back(Rows());
            }
        }
        return scans;
    }
};

TEST_F(SweepWindowTest, ArpWaitEndsAsSoonAsTheAddressAnswers) {
    LiveInterface({{10, 21}});
    state_->settings.ArpTO = 90;
    for (uint32_t n = 10; n <= 19; ++n) {
        HostAfter(n, 1ms);
    }
    HostAfter(20, 91ms);  // later than ArpTO: not in the scan
    // 10 answers of 1 ms, and two addresses that take their whole 90 ms.
    EXPECT_EQ(Took([&] { ResolveInterfaceHosts(*state_, 0); }), 10 * 1ms + 2 * 90ms);
    const auto answered = Rows();
    ASSERT_EQ(answered.size(), 11u);
    EXPECT_EQ(answered[1], "10.77.0.10|0000-0c11-220a||");
    EXPECT_EQ(answered[10], "10.77.0.19|0000-0c11-2213||");

    // Without the kernel's notifications every address waits its ArpTO, for the same rows.
    state_->scan.hostTable.ResetTable();
    fake_.neighbours.notices = false;
    EXPECT_EQ(Took([&] { ResolveInterfaceHosts(*state_, 0); }), 12 * 90ms);
    EXPECT_EQ(Rows(), answered);
}

TEST_F(SweepWindowTest, WindowGivesTheRowsOfTheOneAtATimeSweepScanAfterScan) {
    // Two ranges that overlap, hosts of every speed, one too slow, administrator's entries.
    LiveInterface({{10, 40}, {35, 38}, {50, 60}});
    state_->settings.ArpTO = 6;
    for (uint32_t n = 10; n <= 60; n += 3) {
        HostAfter(n, std::chrono::microseconds(n * 97), n % 2 ? kMacA : kMacB);
    }
    HostAfter(14, 7ms);
    fake_.neighbours.statics[Ip("10.77.0.12")] = {NUD_PERMANENT, kMacB};
    fake_.neighbours.statics[Ip("10.77.0.53")] = {NUD_NOARP, std::nullopt};
    fake_.resolver.names[Ip("10.77.0.37")] = "thirty-seven.test";
    // The ping range: answers of every speed within PingTO, a router's unreachable, someone
    // else's echo reply, a reply that comes only after the address's time.
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.40"));
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.20", "10.78.0.20"));
    state_->settings.PingTO = 1;
    auto& icmp = fake_.icmp;
    for (uint32_t n = 2; n <= 40; n += 5) {
        const uint32_t address = Ip(("10.78.0." + std::to_string(n)).c_str());
        icmp.answers[address] = {IcmpDatagram(address, 0)};
        icmp.answerDelay[address] = std::chrono::microseconds(n * 20000);
    }
    icmp.answers[Ip("10.78.0.20")] = {IcmpDatagram(Ip("10.77.0.1"), 3)};
    icmp.answers[Ip("10.78.0.21")] = {IcmpDatagram(Ip("10.78.0.21"), 0, false)};
    icmp.answers[Ip("10.78.0.23")] = {IcmpDatagram(Ip("10.78.0.23"), 0)};
    icmp.answerDelay[Ip("10.78.0.23")] = 1100ms;
    fake_.resolver.names[Ip("10.78.0.7")] = "seven.test";

    const auto scans = TwoScansEach({kOneAtATime, kWide, {3, 200}, kOneAtATime});
    for (std::size_t i = 1; i < scans.size(); ++i) {
        EXPECT_EQ(scans[i], scans[0]) << "scan " << i;
    }
    const auto& rows = scans[0];
    EXPECT_NE(std::find(rows.begin(), rows.end(), "10.77.0.12|0003-93aa-bbcc||"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "10.77.0.37|0000-0c11-2225|thirty-seven.test|"),
              rows.end());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "10.77.0.37|0000-0c11-2225|thirty-seven.test|"),
              2);  // in both ranges that hold it
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.starts_with("10.77.0.14|"); }),
              0);  // too slow
    EXPECT_NE(std::find(rows.begin(), rows.end(), "10.78.0.7||seven.test|"), rows.end());
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.starts_with("10.78.0."); }),
              8);
    // The entries an administrator set were never asked for, and the last scan left no entry
    // unresolved.
    EXPECT_EQ(fake_.neighbours.statics.size(), 2u);
    EXPECT_TRUE(fake_.neighbours.Unresolved().empty());
}

// The window through the neighbour cache, as it sweeps when no packet socket can be had.
TEST_F(SweepWindowTest, WindowKeepsItsAddressesInFlightAndForgetsTheUnanswered) {
    fake_.arpSender.openable = false;
    LiveInterface();
    state_->settings.ArpTO = 6;
    HostAfter(7, 2ms);
    HostAfter(200, 5ms);
    state_->pacing = {16, 20000};
    const auto took = Took([&] { ResolveInterfaceHosts(*state_, 0); });
    EXPECT_EQ(Rows(), (std::vector<std::string>{fakes::kSep, "10.77.0.7|0000-0c11-2207||",
                                                "10.77.0.200|0000-0c11-22c8||"}));
    EXPECT_EQ(fake_.neighbours.mostUnresolved, 16u);
    EXPECT_TRUE(fake_.neighbours.Unresolved().empty());
    EXPECT_EQ(fake_.neighbours.Requests("forget").size(), 254u + 252u);
    // 254 addresses, 16 at a time, 6 ms each: 16 rounds, against 254 x 6 ms one at a time.
    EXPECT_LE(took, 16 * 6ms);
}

TEST_F(SweepWindowTest, PingWindowGivesEachAddressItsWholeWait) {
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.254"));
    state_->settings.PingTO = 1;
    for (const char* ip : {"10.78.0.9", "10.78.0.130", "10.78.0.254"}) {
        fake_.icmp.answers[Ip(ip)] = {IcmpDatagram(Ip(ip), 0)};
        fake_.icmp.answerDelay[Ip(ip)] = 990ms;
    }
    const std::vector<std::string> expected = {fakes::kSep, "10.78.0.9|||", "10.78.0.130|||",
                                               "10.78.0.254|||"};
    state_->pacing = {256, 2000};
    const auto windowed = Took([&] { PingSweep(*state_, 0); });
    EXPECT_EQ(Rows(), expected);
    // Sent at 2000 a second in batches of the bucket's 10 (the first at once), then the last
    // silent one's second: a batch's span later at most than one probe a token.
    EXPECT_GE(windowed, 243 * 500us + 1s);
    EXPECT_LE(windowed, 243 * 500us + 1s + kProbeBurstSpan);
    const auto& sentAt = fake_.icmp.sentAt;
    ASSERT_EQ(sentAt.size(), 254u);
    EXPECT_EQ(sentAt[9], sentAt[0]);
    EXPECT_EQ(sentAt[10] - sentAt[0], 5ms);

    state_->scan.hostTable.ResetTable();
    state_->pacing = kOneAtATime;
    EXPECT_EQ(Took([&] { PingSweep(*state_, 0); }), 251 * 1s + 3 * 990ms);
    EXPECT_EQ(Rows(), expected);
}

TEST_F(SweepWindowTest, FullTableGivesTheSameRowsInEveryMode) {
    fake_.addresses.entries[1] = fakes::Entry("10.77.0.2", 0, "255.255.240.0");  // 4094 hosts
    LiveInterface();
    for (uint32_t h = 1; h < 4095; ++h) {
        if (h % 3 != 0) {
            fake_.neighbours.hosts[htonl(0x0a4d0000 | h)] = kMacA;
        }
    }
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.9"));
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> provoked;
    for (const ProbePacing pacing : {kOneAtATime, kWide, ProbePacing{kMaxProbeWindow, 1000}}) {
        fake_.neighbours.log.clear();
        state_->pacing = pacing;
        RunScan(*state_);
        rows.push_back(Rows());
        provoked.push_back(fake_.neighbours.Provoked().size());
        EXPECT_TRUE(fake_.icmp.sent.empty());
        EXPECT_TRUE(fake_.neighbours.Unresolved().empty());
    }
    ASSERT_EQ(rows[0].size(), static_cast<std::size_t>(kMaxHostRows));
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[2], rows[0]);
    // 2045 rows after the own rows and the separator: the one-at-a-time sweep stops at the
    // address that gave the last one; a window sends at most a window's worth beyond it.
    EXPECT_EQ(provoked[0], 3067u);
    EXPECT_LE(provoked[1], 3067u + 255u);
    EXPECT_LE(provoked[2], 3067u + kMaxProbeWindow - 1u);
}

TEST_F(SweepWindowTest, FullNeighbourTableIsToldAndItsAddressesAreNotWaitedFor) {
    // Only the kernel can be short of room: a window asks it when no packet socket can be had
    // (which the operator has been told already).
    fake_.arpSender.openable = false;
    state_->toldNoPacketSender = true;
    LiveInterface({{10, 15}});
    state_->settings.ArpTO = 90;
    HostAfter(10, 1ms);
    HostAfter(11, 1ms);
    HostAfter(13, 1ms);
    auto& refusals = fake_.neighbours.refusals;
    refusals[Ip("10.77.0.11")] = -ENOBUFS;  // a host the kernel had no room to ask for
    refusals[Ip("10.77.0.12")] = -ENOBUFS;
    refusals[Ip("10.77.0.14")] = -ENETDOWN;  // not told: no room was missing
    for (const ProbePacing pacing : {kOneAtATime, kWide}) {
        state_->pacing = pacing;
        state_->scan.hostTable.ResetTable();
        testing::internal::CaptureStderr();
        // 10 and 13 answer within 1 ms, 15 takes its whole ArpTO; the refused are not waited for.
        const auto took = Took([&] { ResolveInterfaceHosts(*state_, 0); });
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "nodulexd: the kernel's neighbour table was full: 2 addresses of 10.77.0.0 could "
            "not be asked for (raise net.ipv4.neigh.default.gc_thresh3, or lower --window)\n");
        EXPECT_EQ(Rows(), (std::vector<std::string>{fakes::kSep, "10.77.0.10|0000-0c11-220a||",
                                                    "10.77.0.13|0000-0c11-220d||"}));
        EXPECT_LE(took, 2ms + 90ms);
        EXPECT_TRUE(fake_.neighbours.Unresolved().empty());
    }
}

}  // namespace
}  // namespace nodulex
