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

}  // namespace
}  // namespace nodulex
