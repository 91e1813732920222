#include "daemon/apply_interfaces.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace nodulex {
namespace {

using fakes::Entry;
using fakes::FakeAddressTable;
using fakes::Ip;

struct Requested {
    const char* address;
    std::vector<std::pair<const char*, const char*>> ranges;
};

RequestedInterfaces Request(const std::vector<Requested>& wanted) {
    RequestedInterfaces r;
    r.NumIPaddr = static_cast<int32_t>(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        r.AddrInfoIP[i].address = Ip(wanted[i].address);
        r.NumIPinterval[i] = static_cast<int32_t>(wanted[i].ranges.size());
        for (std::size_t j = 0; j < wanted[i].ranges.size(); ++j) {
            r.HostInterval[i].start[j] = ntohl(Ip(wanted[i].ranges[j].first));
            r.HostInterval[i].stop[j] = ntohl(Ip(wanted[i].ranges[j].second));
        }
    }
    return r;
}

class ApplyInterfacesTest : public testing::Test {
  protected:
    void SetUp() override {
        table_.entries = {Entry("127.0.0.1", 8, "255.0.0.0"),
                          Entry("192.168.1.5", 0, "255.255.255.0"),
                          Entry("10.0.0.7", 1, "255.0.0.0"),
                          Entry("172.16.0.1", 9, "255.255.0.0")};  // not a LAN interface
    }
    ScanSettings Apply(const RequestedInterfaces& requested) {
        ScanSettings s;
        s.NumIPaddr = 0;
        ApplyInterfaces(requested, s, probe_, table_);
        return s;
    }
    FakeAddressTable table_;
    ProbeAddresses probe_{};
};

TEST_F(ApplyInterfacesTest, RangesBecomeHostNumbers) {
    for (const auto& range :
         {std::pair{"192.168.1.10", "192.168.1.20"}, {"0.0.0.10", "0.0.0.20"}}) {
        const ScanSettings s = Apply(Request({{"192.168.1.5", {range}}}));
        ASSERT_EQ(s.NumIPaddr, 1);
        EXPECT_EQ(+s.AddrInfoIP[0].address, Ip("192.168.1.5"));
        EXPECT_EQ(+s.AddrInfoIP[0].ifNumber, 0);
        EXPECT_EQ(s.NumIPinterval[0], 1);
        EXPECT_EQ(s.HostInterval[0].start[0], 10u);
        EXPECT_EQ(s.HostInterval[0].stop[0], 20u);
        EXPECT_EQ(probe_[0].sin_family, AF_INET);
        EXPECT_EQ(probe_[0].sin_addr.s_addr, Ip("192.168.1.5"));
    }
}

TEST_F(ApplyInterfacesTest, InterfaceWithoutRangesIsLive) {
    const ScanSettings s = Apply(Request({{"10.0.0.7", {}}}));
    ASSERT_EQ(s.NumIPaddr, 1);
    EXPECT_EQ(s.NumIPinterval[0], 0);
    EXPECT_EQ(+s.AddrInfoIP[0].netmask, 0xff000000u);
}

TEST_F(ApplyInterfacesTest, UnknownOrNonLanAddressesDropOutAndTheirSlotIsReused) {
    const ScanSettings s = Apply(
        Request({{"192.168.9.9", {}}, {"172.16.0.1", {}}, {"127.0.0.1", {}}, {"10.0.0.7", {}}}));
    ASSERT_EQ(s.NumIPaddr, 1);
    EXPECT_EQ(+s.AddrInfoIP[0].address, Ip("10.0.0.7"));
}

TEST_F(ApplyInterfacesTest, BadRangeEndsTheRebuild) {
    struct Case {
        const char* name;
        std::pair<const char*, const char*> range;
    };
    const Case cases[] = {
        {"ends on the broadcast", {"192.168.1.10", "192.168.1.255"}},
        {"starts at host 0", {"192.168.1.0", "192.168.1.9"}},
        {"inverted after masking", {"192.168.1.20", "192.168.2.10"}},
    };
    for (const Case& c : cases) {
        const ScanSettings s =
            Apply(Request({{"10.0.0.7", {}},
                           {"192.168.1.5", {{"192.168.1.1", "192.168.1.2"}, c.range}},
                           {"10.0.0.7", {}}}));
        EXPECT_EQ(s.NumIPaddr, 1) << c.name;  // the first stays, this one and later ones do not
        EXPECT_EQ(+s.AddrInfoIP[0].address, Ip("10.0.0.7")) << c.name;
        EXPECT_EQ(s.NumIPinterval[1], 0) << c.name;
    }
}

TEST_F(ApplyInterfacesTest, AtMostEightInterfacesAndThreeRanges) {
    RequestedInterfaces r = Request({});
    r.NumIPaddr = 50;  // as a hostile profile might say; the loader also limits it
    for (auto& a : r.AddrInfoIP) {
        a.address = Ip("192.168.1.5");
    }
    r.NumIPinterval[0] = 7;
    for (int j = 0; j < kMaxHostRanges; ++j) {
        r.HostInterval[0].start[j] = 1;
        r.HostInterval[0].stop[j] = 2;
    }
    const ScanSettings s = Apply(r);
    EXPECT_EQ(s.NumIPaddr, kMaxInterfaces);
    EXPECT_EQ(s.NumIPinterval[0], kMaxHostRanges);
}

TEST_F(ApplyInterfacesTest, AddressFollowsItsInterfaceAndLostAddressDropsOut) {
    const RequestedInterfaces r = Request({{"192.168.1.5", {}}});
    table_.entries[1].ifNumber = 3;
    EXPECT_EQ(+Apply(r).AddrInfoIP[0].ifNumber, 3);
    table_.entries.erase(table_.entries.begin() + 1);
    EXPECT_EQ(Apply(r).NumIPaddr, 0);
}

TEST_F(ApplyInterfacesTest, EmptyAddressTableFindsNothing) {
    table_.entries.clear();
    EXPECT_EQ(Apply(Request({{"192.168.1.5", {}}})).NumIPaddr, 0);
}

TEST_F(ApplyInterfacesTest, KeptInterfacesAreTheRequestedOnesInTheirLiveFormWhenLive) {
    struct Case {
        const char* name;
        std::vector<Requested> requested;
        // Per kept interface: its address, and its first range's start (0: no range).
        std::vector<std::pair<const char*, uint32_t>> kept;
    };
    const uint32_t asRequested = ntohl(Ip("192.168.9.10"));
    const Case cases[] = {
        {"nothing requested", {}, {}},
        {"absent ones keep their place and their form",
         {{"192.168.9.9", {{"192.168.9.10", "192.168.9.20"}}},
          {"192.168.1.5", {{"192.168.1.10", "192.168.1.20"}}},
          {"192.168.9.8", {}},
          {"10.0.0.7", {}}},
         {{"192.168.9.9", asRequested}, {"192.168.1.5", 10}, {"192.168.9.8", 0}, {"10.0.0.7", 0}}},
        {"the same address twice",
         {{"192.168.1.5", {{"0.0.0.1", "0.0.0.2"}}},
          {"192.168.9.9", {{"192.168.9.10", "192.168.9.20"}}},
          {"192.168.1.5", {{"0.0.0.3", "0.0.0.4"}}}},
         {{"192.168.1.5", 1}, {"192.168.9.9", asRequested}, {"192.168.1.5", 3}}},
        {"a range that ends the rebuild is kept as sent, with what follows",
         {{"10.0.0.7", {}}, {"192.168.1.5", {{"192.168.1.10", "192.168.1.255"}}}, {"10.0.0.7", {}}},
         {{"10.0.0.7", 0}, {"192.168.1.5", ntohl(Ip("192.168.1.10"))}, {"10.0.0.7", 0}}},
    };
    for (const Case& c : cases) {
        const RequestedInterfaces requested = Request(c.requested);
        const InterfaceSet kept = KeptInterfaces(requested, Apply(requested));
        ASSERT_EQ(kept.NumIPaddr, static_cast<int32_t>(c.kept.size())) << c.name;
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            EXPECT_EQ(+kept.AddrInfoIP[k].address, Ip(c.kept[k].first)) << c.name << " " << k;
            EXPECT_EQ(kept.NumIPinterval[k], c.kept[k].second == 0 ? 0 : 1) << c.name << " " << k;
            EXPECT_EQ(kept.HostInterval[k].start[0], c.kept[k].second) << c.name << " " << k;
        }
    }
}

TEST_F(ApplyInterfacesTest, KeptInterfacesShowWhatTheScanRecorded) {
    const RequestedInterfaces requested = Request({{"192.168.9.9", {}}, {"192.168.1.5", {}}});
    ScanSettings live = Apply(requested);
    ASSERT_EQ(live.NumIPaddr, 1);
    live.NumIPinterval[0] = 1;  // the ARP phase's default range
    live.HostInterval[0].start[0] = 1;
    live.HostInterval[0].stop[0] = 254;
    const InterfaceSet kept = KeptInterfaces(requested, live);
    ASSERT_EQ(kept.NumIPaddr, 2);
    EXPECT_EQ(kept.NumIPinterval[0], 0);
    EXPECT_EQ(+kept.AddrInfoIP[1].netmask, 0xffffff00u);
    EXPECT_EQ(kept.NumIPinterval[1], 1);
    EXPECT_EQ(kept.HostInterval[1].stop[0], 254u);
}

}  // namespace
}  // namespace nodulex
