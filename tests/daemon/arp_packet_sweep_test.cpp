// The window sweep on the packet socket (fake sender and capture, fake clock): who is asked and
// how, which replies count, the entries an administrator set, the row limit, and the failures
// that make the sweep one that could not look.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/arp_phase.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"
#include "daemon/swept_areas.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::Ip;
using fakes::kSep;

constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};
constexpr MacAddress kMacB = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc};
constexpr ProbePacing kOneAtATime{1, kDefaultProbeRate};
constexpr ProbePacing kWide{256, 20000};

class ArpPacketSweepTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        state_->pacing = kWide;
    }
    // Host 10.77.0.n answering `delay` after it is asked for.
    void HostAfter(uint32_t n, std::chrono::microseconds delay, MacAddress mac = kMacA) {
        const std::string ip = "10.77.0." + std::to_string(n);
        mac[5] = static_cast<uint8_t>(n);
        Host(ip.c_str(), mac);
        fake_.neighbours.answerDelay[Ip(ip.c_str())] = delay;
    }
    const history::SweptArea& Area() const { return state_->scan.areas.back(); }
};

TEST_F(ArpPacketSweepTest, RequestsGoOutOnThePacketSocketAndTheFirstReplyInTimeIsKept) {
    LiveInterface({{10, 20}});
    state_->settings.ArpTO = 6;
    HostAfter(10, 1ms);
    HostAfter(11, 6ms);         // the last moment of its wait
    HostAfter(12, 6ms + 1us);   // just too late
    HostAfter(13, 2ms, kMacB);  // answered a second time, by another MAC, later
    fake_.arp.answers[Ip("10.77.0.13")] = {kMacA};
    fake_.arp.answerDelay = 3ms;
    ResolveInterfaceHosts(*state_, 0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{kSep, "10.77.0.10|0000-0c11-220a||",
                                                "10.77.0.11|0000-0c11-220b||",
                                                "10.77.0.13|0003-93aa-bb0d||"}));
    ASSERT_EQ(state_->scan.alsoAnswered.size(), 1u);
    EXPECT_EQ(state_->scan.alsoAnswered.begin()->second, (std::vector<MacAddress>{kMacA}));
    EXPECT_EQ(Area().failure, "");

    // Each address asked once, in order, as a broadcast request from the interface's own MAC
    // and address; the kernel's cache was only looked at, never asked or cleaned.
    const auto& sent = fake_.arpSender.sent;
    ASSERT_EQ(sent.size(), 11u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].operation, kArpRequest);
        EXPECT_EQ(sent[i].senderMac, fake_.arpSender.mac);
        EXPECT_EQ(sent[i].senderIp, Ip("10.77.0.2"));
        EXPECT_EQ(sent[i].targetIp, htonl(ntohl(Ip("10.77.0.10")) + static_cast<uint32_t>(i)));
    }
    EXPECT_TRUE(fake_.neighbours.Provoked().empty());
    EXPECT_TRUE(fake_.neighbours.Requests("forget").empty());
    EXPECT_EQ(fake_.neighbours.Requests("look").size(), 11u);
}

TEST_F(ArpPacketSweepTest, RequestsGoOutAtTheRateInBatchesOfTheBucket) {
    LiveInterface();
    state_->settings.ArpTO = 6;
    state_->pacing = {256, 2000};
    ResolveInterfaceHosts(*state_, 0);
    const auto& sentAt = fake_.arpSender.sentAt;
    ASSERT_EQ(sentAt.size(), 254u);
    // The bucket's 10 at once, then 10 every 5 ms: 2000 a second.
    EXPECT_EQ(sentAt[9], sentAt[0]);
    EXPECT_EQ(sentAt[10] - sentAt[0], 5ms);
    EXPECT_GE(sentAt[253] - sentAt[0], 243 * 500us);
}

TEST_F(ArpPacketSweepTest, RepliesOutsideTheirAddressFlightCountForNothing) {
    LiveInterface({{10, 12}});
    state_->settings.ArpTO = 6;
    HostAfter(11, 1ms);
    // Before 10.77.0.10 is asked, after its wait, and for an address not in flight at all.
    fake_.arpSender.onSent = [this, inner = fake_.arpSender.onSent](uint32_t address) {
        if (address == Ip("10.77.0.11")) {
            fake_.arp.Reply(Ip("10.77.0.10"), kMacB, 7ms);  // 10's wait ended at 6 ms
            fake_.arp.Reply(Ip("10.77.0.99"), kMacB, 0us);
        }
        inner(address);
    };
    fake_.arp.Reply(Ip("10.77.0.12"), kMacB, 0us);  // the capture is not open yet: lost
    for (int scan = 0; scan < 2; ++scan) {
        state_->scan.hostTable.ResetTable();
        ResolveInterfaceHosts(*state_, 0);
        EXPECT_EQ(Rows(), (std::vector<std::string>{kSep, "10.77.0.11|0000-0c11-220b||"}))
            << "scan " << scan;
    }
}

TEST_F(ArpPacketSweepTest, EntriesAnAdministratorSetAreReadAndNeverAsked) {
    LiveInterface({{10, 14}});
    state_->settings.ArpTO = 6;
    HostAfter(10, 1ms);
    HostAfter(12, 1ms);  // a host behind an entry set by hand: the entry's MAC is the row's
    fake_.neighbours.statics[Ip("10.77.0.12")] = {NUD_PERMANENT, kMacB};
    fake_.neighbours.statics[Ip("10.77.0.13")] = {NUD_NOARP, std::nullopt};
    fake_.neighbours.statics[Ip("10.77.0.14")] = {NUD_PERMANENT, kMacA};
    std::vector<std::vector<std::string>> scans;
    for (const ProbePacing pacing : {kOneAtATime, kWide, kWide}) {
        state_->pacing = pacing;
        fake_.arpSender.sent.clear();
        RunScan(*state_);
        scans.push_back(Rows());
    }
    EXPECT_EQ(scans[1], scans[0]);
    EXPECT_EQ(scans[2], scans[0]);
    const auto& rows = scans[0];
    EXPECT_NE(std::find(rows.begin(), rows.end(), "10.77.0.12|0003-93aa-bbcc||"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "10.77.0.14|0000-0c11-2233||"), rows.end());
    EXPECT_EQ(fake_.arpSender.Asked(), (std::vector<std::string>{"10.77.0.10", "10.77.0.11"}));
    EXPECT_EQ(fake_.neighbours.statics.size(), 3u);
}

TEST_F(ArpPacketSweepTest, FullTableKeepsTheRowsOfOneAtATimeAndStopsAsking) {
    fake_.addresses.entries[1] = fakes::Entry("10.77.0.2", 0, "255.255.240.0");  // 4094 hosts
    LiveInterface();
    for (uint32_t h = 1; h < 4095; ++h) {
        if (h % 3 != 0) {
            fake_.neighbours.hosts[htonl(0x0a4d0000 | h)] = kMacA;
        }
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> failures;
    for (const ProbePacing pacing : {kOneAtATime, kWide}) {
        state_->pacing = pacing;
        fake_.arpSender.sent.clear();
        RunScan(*state_);
        rows.push_back(Rows());
        failures.push_back(Area().failure);
    }
    ASSERT_EQ(rows[0].size(), static_cast<std::size_t>(kMaxHostRows));
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(failures, (std::vector<std::string>{kLookHostTableFull, kLookHostTableFull}));
    // One at a time stops at the 3067th address; a window asks at most a window beyond it.
    EXPECT_GE(fake_.arpSender.sent.size(), 3067u);
    EXPECT_LE(fake_.arpSender.sent.size(), 3067u + 255u);
}

TEST_F(ArpPacketSweepTest, RequestsThatCannotBeSentMakeTheSweepOneThatCouldNotLook) {
    LiveInterface({{10, 13}});
    state_->settings.ArpTO = 90;
    HostAfter(10, 1ms);
    HostAfter(11, 1ms);
    HostAfter(12, 1ms);
    fake_.arpSender.sendErrors[Ip("10.77.0.11")] = ENOBUFS;
    fake_.arpSender.sendErrors[Ip("10.77.0.13")] = ENETDOWN;
    ResolveInterfaceHosts(*state_, 0);
    // The rows it had are kept; the first error says why it could not look.
    EXPECT_EQ(Rows(), (std::vector<std::string>{kSep, "10.77.0.10|0000-0c11-220a||",
                                                "10.77.0.12|0000-0c11-220c||"}));
    EXPECT_EQ(Area().failure, std::string("packet socket: ") + std::strerror(ENOBUFS));

    // A capture that fails while the sweep waits: nothing more can be heard.
    state_->scan.hostTable.ResetTable();
    fake_.arpSender.sendErrors.clear();
    fake_.arp.receiveError = ENETDOWN;
    ResolveInterfaceHosts(*state_, 0);
    EXPECT_EQ(state_->scan.areas.back().failure,
              std::string("answer capture: ") + std::strerror(ENETDOWN));
}

TEST_F(ArpPacketSweepTest, WithoutAPacketSocketTheWindowAsksTheKernelAndSaysSoOnce) {
    LiveInterface({{10, 12}});
    state_->settings.ArpTO = 6;
    HostAfter(10, 1ms);
    HostAfter(12, 2ms);
    fake_.arpSender.openable = false;
    fake_.arpSender.openError = EPERM;
    testing::internal::CaptureStderr();
    for (int scan = 0; scan < 2; ++scan) {
        state_->scan.hostTable.ResetTable();
        ResolveInterfaceHosts(*state_, 0);
        EXPECT_EQ(Rows(), (std::vector<std::string>{kSep, "10.77.0.10|0000-0c11-220a||",
                                                    "10.77.0.12|0000-0c11-220c||"}));
        EXPECT_EQ(Area().failure, "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("nodulexd: no packet socket to send ARP requests on (") +
                  std::strerror(EPERM) +
                  "): window sweeps ask through the kernel's neighbour cache instead\n");
    EXPECT_EQ(fake_.neighbours.Provoked().size(), 6u);

    // Without the capture no reply could be read: the kernel is asked, and the sweep is marked.
    fake_.arpSender.openable = true;
    fake_.arp.openable = false;
    fake_.neighbours.log.clear();
    state_->scan.hostTable.ResetTable();
    ResolveInterfaceHosts(*state_, 0);
    EXPECT_EQ(fake_.neighbours.Provoked().size(), 3u);
    EXPECT_TRUE(fake_.arpSender.sent.empty());
    EXPECT_EQ(Area().failure, std::string("answer capture: ") + std::strerror(EPERM));
}

}  // namespace
}  // namespace nodulex
