// The IPv6 neighbours of an interface after its ARP sweep (fake sockets and tables, fake
// clock): what is sent from where, how long it waits, which addresses land on which rows, and
// failures that only leave the lists empty.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/arp_phase.h"
#include "daemon/ipv6/icmp6_message.h"
#include "daemon/ipv6/ipv6_neighbours.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::Ip;

constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x0a};
constexpr MacAddress kMacB = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0x0b};
constexpr MacAddress kRouterMac = {0x00, 0x00, 0x0c, 0x4d, 0x00, 0x01};
constexpr int kIndex = fakes::FakeAddressTable::kFirstKernelIndex;  // interface 0

Ipv6Address V6(const char* text) {
    Ipv6Address address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, address.data()), 1) << text;
    return address;
}

// An echo reply to our request from `source`.
fakes::FakeIcmp6Socket::Answer Reply(const char* source, std::chrono::microseconds after) {
    const auto request = BuildEcho6Request();
    std::vector<uint8_t> message(request.begin(), request.end());
    message[0] = 129;
    return {after, message, {V6(source), 64}};
}

// A router advertisement from `source` naming `mac` as its link-layer address.
fakes::FakeIcmp6Socket::Answer Advertisement(const char* source, const MacAddress& mac,
                                             std::chrono::microseconds after) {
    std::vector<uint8_t> message(16, 0);
    message[0] = 134;
    message.insert(message.end(), {1, 1});
    message.insert(message.end(), mac.begin(), mac.end());
    return {after, message, {V6(source), 255}};
}

class Ipv6NeighboursTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        LiveInterface({{10, 12}});
        Host("10.77.0.10", kMacA);
        Host("10.77.0.11", kMacB);
        Host("10.77.0.12", kRouterMac);
        state_->settings.PingTO = 1;
        fake_.icmp6.own[kIndex] = {V6("fe80::2"), V6("fd00::2")};
        fake_.neighbours.ipv6[kIndex] = std::vector<Ipv6Neighbour>{
            {V6("fe80::a"), kMacA}, {V6("fd00::a"), kMacA}, {V6("fe80::b"), kMacB}};
    }
    // The IPv6 addresses found for the host table's row of `ip`.
    std::vector<std::string> Ipv6Of(const char* ip) const {
        const HostTable& table = state_->scan.hostTable;
        for (int row = 0; row < table.rowCount(); ++row) {
            if (std::string(table.Row(row).ip) == ip) {
                const auto found = state_->scan.discovered.find(row);
                return found == state_->scan.discovered.end() ? std::vector<std::string>{}
                                                              : found->second.ipv6;
            }
        }
        ADD_FAILURE() << "no row for " << ip;
        return {};
    }
};

TEST_F(Ipv6NeighboursTest, EachRowGetsTheSortedAddressesOfItsMacFromTheTableAndTheRouters) {
    fake_.icmp6.answers = {Reply("fe80::a", 1ms), Advertisement("fe80::1", kRouterMac, 2ms),
                           Advertisement("fe80::99", kRouterMac, 3ms)};
    fake_.icmp6.answers.back().origin.hopLimit = 64;  // forwarded: not a router of this link
    ResolveInterfaceHosts(*state_, 0);
    EXPECT_EQ(Ipv6Of("10.77.0.10"), (std::vector<std::string>{"fd00::a", "fe80::a"}));
    EXPECT_EQ(Ipv6Of("10.77.0.11"), (std::vector<std::string>{"fe80::b"}));
    EXPECT_EQ(Ipv6Of("10.77.0.12"), (std::vector<std::string>{"fe80::1"}));
    // One echo from each of the interface's own addresses, link-local first, on its interface.
    EXPECT_EQ(fake_.icmp6.sent, (std::vector<std::pair<int, Ipv6Address>>{
                                    {kIndex, V6("fe80::2")}, {kIndex, V6("fd00::2")}}));
}

TEST_F(Ipv6NeighboursTest, SendsFromAtMostTheBoundedNumberOfOwnAddresses) {
    auto& own = fake_.icmp6.own[kIndex];
    for (int i = 0; i < 10; ++i) {
        own.push_back(V6(("fd00::1:" + std::to_string(i)).c_str()));
    }
    ResolveInterfaceHosts(*state_, 0);
    EXPECT_EQ(fake_.icmp6.sent.size(), kMaxIpv6EchoSources);
}

TEST_F(Ipv6NeighboursTest, KeepsTheLowestAddressesUpToTheBoundPerMac) {
    std::vector<Ipv6Neighbour> many;
    for (int i = 40; i > 0; --i) {
        many.push_back({V6(("2001:db8::" + std::to_string(i)).c_str()), kMacA});
    }
    fake_.neighbours.ipv6[kIndex] = many;
    ResolveInterfaceHosts(*state_, 0);
    const auto kept = Ipv6Of("10.77.0.10");
    ASSERT_EQ(kept.size(), kMaxIpv6AddressesPerHost);
    EXPECT_EQ(kept.front(), "2001:db8::1");
    EXPECT_EQ(kept.back(), "2001:db8::16");
}

// The wait ends a quiet span after the last answer, never later than PingTO after the sends;
// every answer, however late within it, counts.
TEST_F(Ipv6NeighboursTest, WaitsAQuietSpanAfterTheLastAnswerAndPingToAtMost) {
    struct Case {
        std::vector<std::chrono::milliseconds> answers;
        std::chrono::milliseconds waited;
    };
    const std::vector<Case> cases = {
        {{}, kIpv6QuietSpan},
        {{5ms}, 5ms + kIpv6QuietSpan},
        {{150ms, 300ms}, 300ms + kIpv6QuietSpan},
        {{150ms, 300ms, 450ms, 600ms, 750ms, 900ms}, 1000ms},  // PingTO of 1 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answers.size() << " answers");
        fake_.icmp6.answers.clear();
        for (const auto after : c.answers) {
            fake_.icmp6.answers.push_back(Advertisement("fe80::1", kRouterMac, after));
        }
        fake_.icmp6.own[kIndex] = {V6("fe80::2")};
        fake_.icmp6.closedAt.clear();
        state_->scan = ScanData{};
        const auto before = fake_.clock.now;
        ResolveInterfaceHosts(*state_, 0);
        ASSERT_EQ(fake_.icmp6.closedAt.size(), 1u);
        // The ARP sweep of 3 hosts that answer at once takes no time on the fake clock.
        EXPECT_EQ(fake_.icmp6.closedAt[0] - before, c.waited);
        EXPECT_EQ(Ipv6Of("10.77.0.12").empty(), c.answers.empty());
    }
}

TEST_F(Ipv6NeighboursTest, NothingIsSentWhenTurnedOffOrWithoutIpv6OnTheInterfaceOrRows) {
    const auto none = [&] {
        EXPECT_TRUE(fake_.icmp6.sent.empty());
        EXPECT_EQ(fake_.neighbours.ipv6Reads, 0);
        EXPECT_TRUE(state_->scan.discovered.empty());
        EXPECT_FALSE(state_->toldIpv6Failure);
    };
    state_->findIpv6Neighbours = false;
    ResolveInterfaceHosts(*state_, 0);
    none();

    state_->findIpv6Neighbours = true;
    state_->scan = ScanData{};
    fake_.icmp6.own.clear();
    ResolveInterfaceHosts(*state_, 0);
    none();

    state_->scan = ScanData{};
    fake_.icmp6.own[kIndex] = {V6("fe80::2")};
    LiveInterface({{20, 22}});  // the sweep finds nobody: no row to give addresses to
    ResolveInterfaceHosts(*state_, 0);
    none();
}

// Every scan asks again and starts afresh; a failure leaves that scan's lists empty, is told
// once in the daemon's life, and the next scan that works has its addresses again.
TEST_F(Ipv6NeighboursTest, FailuresOnlyEmptyTheListsAndAreToldOnceOverScans) {
    state_->requested.NumIPaddr = 1;
    const auto scan = [&] {
        RunScan(*state_);
        return Ipv6Of("10.77.0.10");
    };
    const std::vector<std::string> found = {"fd00::a", "fe80::a"};
    EXPECT_EQ(scan(), found);
    EXPECT_FALSE(state_->toldIpv6Failure);

    fake_.neighbours.ipv6[kIndex] = std::nullopt;
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(state_->toldIpv6Failure);
    const std::string rows = testing::PrintToString(Rows());

    fake_.neighbours.ipv6[kIndex] = std::vector<Ipv6Neighbour>{{V6("fe80::a"), kMacA}};
    fake_.icmp6.openable = false;
    EXPECT_TRUE(scan().empty());
    fake_.icmp6.openable = true;
    fake_.icmp6.sendError = ENETDOWN;
    EXPECT_TRUE(scan().empty());
    // The rows themselves never change for it.
    EXPECT_EQ(testing::PrintToString(Rows()), rows);

    fake_.icmp6.sendError = 0;
    EXPECT_EQ(scan(), (std::vector<std::string>{"fe80::a"}));
}

}  // namespace
}  // namespace nodulex
