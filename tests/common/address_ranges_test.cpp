#include "common/address_ranges.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace nodulex {
namespace {

TEST(ParseDottedAddress, StandardParserSemantics) {
    EXPECT_EQ(ParseDottedAddress("10.0.0.7"), htonl(0x0a000007));
    EXPECT_EQ(ParseDottedAddress("0.0.0.0"), 0u);
    EXPECT_FALSE(ParseDottedAddress("255.255.255.255"));
    EXPECT_FALSE(ParseDottedAddress("10.0.0.256"));
    EXPECT_FALSE(ParseDottedAddress("host.example"));
    EXPECT_FALSE(ParseDottedAddress(""));
}

TEST(AddPingRange, AcceptanceCases) {
    struct Case {
        const char* from;
        const char* to;
        bool accepted;
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1", true},  // a one-address range
        {"10.0.0.1", "10.0.0.50", true},
        {"10.0.0.9", "10.0.0.1", false},      // inverted
        {"9.255.255.255", "10.0.0.0", true},  // compared in host byte order
        {"10.0.0.0", "9.255.255.255", false},
        {"0.0.0.0", "10.0.0.1", false},
        {"255.255.255.255", "255.255.255.255", false},
        {"10.0.0.1", "255.255.255.255", false},
        {"10.0.0.x", "10.0.0.2", false},
        {"10.0.0.1", "", false},
    };
    for (const Case& c : cases) {
        ScanSettings settings;
        EXPECT_EQ(AddPingRange(settings, c.from, c.to), c.accepted) << c.from << " " << c.to;
        EXPECT_EQ(settings.NumPing, c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(settings.PingStart[0], inet_addr(c.from));
            EXPECT_EQ(settings.PingStop[0], inet_addr(c.to));
        }
    }
}

TEST(AddPingRange, NinthRangeIsRefused) {
    ScanSettings settings;
    for (int i = 0; i < kMaxPingRanges; ++i) {
        ASSERT_TRUE(AddPingRange(settings, "10.0.0.1", "10.0.0.2"));
    }
    // The pair is one that was just accepted, so only the full list can refuse it. Duplicates are
    // not merged: each takes an entry.
    EXPECT_FALSE(AddPingRange(settings, "10.0.0.1", "10.0.0.2"));
    EXPECT_EQ(settings.NumPing, kMaxPingRanges);
}

TEST(AddHostRange, StoresWholeAddressesInHostOrder) {
    ScanSettings settings;
    ASSERT_TRUE(AddHostRange(settings, 2, "192.168.1.10", "192.168.1.20"));
    EXPECT_EQ(settings.NumIPinterval[1], 1);
    EXPECT_EQ(settings.HostInterval[1].start[0], 0xc0a8010au);
    EXPECT_EQ(settings.HostInterval[1].stop[0], 0xc0a80114u);
    EXPECT_EQ(settings.NumIPinterval[0], 0);
}

TEST(AddHostRange, AcceptanceCases) {
    struct Case {
        int ordinal;
        const char* from;
        const char* to;
        bool accepted;
    };
    const Case cases[] = {
        {1, "0.0.0.10", "0.0.0.20", true},  // host numbers written as addresses
        {8, "10.0.0.1", "10.0.0.1", true},
        {0, "10.0.0.1", "10.0.0.2", false},  // ordinals count from 1
        {9, "10.0.0.1", "10.0.0.2", false},
        {-1, "10.0.0.1", "10.0.0.2", false},
        {1, "0.0.0.0", "10.0.0.2", false},
        {1, "10.0.0.5", "10.0.0.4", false},
        {1, "10.0.0.1", "255.255.255.255", false},
        {1, "nonsense", "10.0.0.2", false},
    };
    for (const Case& c : cases) {
        ScanSettings settings;
        EXPECT_EQ(AddHostRange(settings, c.ordinal, c.from, c.to), c.accepted)
            << c.ordinal << " " << c.from << " " << c.to;
    }
}

TEST(AddHostRange, FourthRangeOnOneInterfaceIsRefused) {
    ScanSettings settings;
    for (int i = 0; i < kMaxHostRanges; ++i) {
        ASSERT_TRUE(AddHostRange(settings, 3, "10.0.0.1", "10.0.0.9"));
    }
    EXPECT_FALSE(AddHostRange(settings, 3, "10.0.0.1", "10.0.0.9"));
    EXPECT_EQ(settings.NumIPinterval[2], kMaxHostRanges);
    // The limit holds per interface, so a full interface 3 leaves room on interface 4.
    EXPECT_TRUE(AddHostRange(settings, 4, "10.0.0.1", "10.0.0.9"));
}

}  // namespace
}  // namespace nodulex
