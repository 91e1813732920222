/*
 * Checks the text line that sums up a scan: the networks, then the ping ranges, then the domain
 * and computer if asked for. Two helpers fill the settings tables in the byte orders that
 * BuildNetworkLine reads. The tests cover the wording, counts that do not fit the tables, and the
 * length limit.
 */
#include "daemon/network_line.h"

#include <arpa/inet.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nodulex {
namespace {

// Text that does not parse leaves the zero-initialised address, which prints as 0.0.0.0.
uint32_t NetworkOrder(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

// `address` in network order, `netmask` in host order, as the address table stores them.
void AddInterface(ScanSettings& settings, const char* address, const char* netmask) {
    InterfaceAddress& entry = settings.AddrInfoIP[settings.NumIPaddr++];
    entry.address = NetworkOrder(address);
    entry.netmask = ntohl(NetworkOrder(netmask));
}

// Unlike a netmask, both ends of a ping range are stored in network order.
void AddPing(ScanSettings& settings, const char* start, const char* stop) {
    settings.PingStart[settings.NumPing] = NetworkOrder(start);
    settings.PingStop[settings.NumPing] = NetworkOrder(stop);
    ++settings.NumPing;
}

TEST(BuildNetworkLine, ListsNetworksPingRangesAndDomain) {
    ScanSettings two;
    AddInterface(two, "192.168.1.5", "255.255.255.0");
    AddInterface(two, "10.0.0.7", "255.0.0.0");
    ScanSettings withPing;
    AddInterface(withPing, "192.168.1.0", "255.255.255.0");
    AddPing(withPing, "10.1.1.1", "10.1.1.50");
    const ScanSettings none;

    EXPECT_EQ(BuildNetworkLine(two, false, "SALES", "FILESRV1"),
              "Network(s) - 192.168.1.0 10.0.0.0");
    EXPECT_EQ(BuildNetworkLine(withPing, true, "SALES", "FILESRV1"),
              "Network(s) - 192.168.1.0 10.1.1.1-10.1.1.50     Domain - SALES     Computer - "
              "FILESRV1");
    EXPECT_EQ(BuildNetworkLine(none, false, "", ""), "Network(s) -");
    // The flag, not the text, decides whether the labels appear. With an empty domain, the blank
    // after its dash and the five separating blanks run together into six.
    EXPECT_EQ(BuildNetworkLine(none, true, "", ""), "Network(s) -     Domain -      Computer - ");
}

TEST(BuildNetworkLine, CountsBeyondTheTablesReadOnlyTheTables) {
    ScanSettings settings;
    for (int i = 0; i < kMaxInterfaces; ++i) {
        AddInterface(settings, "10.0.0.1", "255.0.0.0");
    }
    // Counts are held to the table size at the top and to zero at the bottom: 1000 reads the full
    // interface table and -3 reads no ping range.
    settings.NumIPaddr = 1000;
    settings.NumPing = -3;
    std::string expected = "Network(s) -";
    for (int i = 0; i < kMaxInterfaces; ++i) {
        expected += " 10.0.0.0";
    }
    EXPECT_EQ(BuildNetworkLine(settings, false, "", ""), expected);

    settings.NumIPaddr = -1;
    // One past the end still prints kMaxPingRanges ranges; the slots were never filled, so they
    // show as zero addresses.
    settings.NumPing = kMaxPingRanges + 1;
    expected = "Network(s) -";
    for (int i = 0; i < kMaxPingRanges; ++i) {
        expected += " 0.0.0.0-0.0.0.0";
    }
    EXPECT_EQ(BuildNetworkLine(settings, false, "", ""), expected);
}

TEST(BuildNetworkLine, LongLineIsCutTo255Characters) {
    ScanSettings settings;
    std::string full = "Network(s) -";
    for (int i = 0; i < kMaxInterfaces; ++i) {
        AddInterface(settings, "192.168.100.200", "255.255.255.255");
        full += " 192.168.100.200";
    }
    for (int i = 0; i < kMaxPingRanges; ++i) {
        AddPing(settings, "172.16.100.101", "172.16.100.199");
        full += " 172.16.100.101-172.16.100.199";
    }
    full += "     Domain - SALES     Computer - FILESRV1";
    // Makes sure that the uncut line really exceeds the limit; with smaller tables the checks
    // below would prove nothing.
    ASSERT_GT(full.size(), 255u);

    const std::string line = BuildNetworkLine(settings, true, "SALES", "FILESRV1");

    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line, full.substr(0, 255));
}

}  // namespace
}  // namespace nodulex
