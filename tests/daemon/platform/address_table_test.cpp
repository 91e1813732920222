#include "daemon/platform/address_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/daemon/platform/netns_fixture.h"

namespace nodulex {
namespace {

TEST(NumberInterfaces, EthernetByIndexFirstEverythingElseFromEight) {
    constexpr uint16_t kEther = ARPHRD_ETHER;
    constexpr uint16_t kLoop = ARPHRD_LOOPBACK;
    struct Case {
        const char* what;
        std::vector<InterfaceKind> interfaces;
        std::vector<int16_t> expected;
    };
    // Loopback has index 1 and takes 8, the first number for other kinds. Ethernet indexes 2 to 9
    // take 0 to 7; index 10 then gets 9 and index 11 gets 10, because the overflow continues after
    // loopback in the shared range.
    std::vector<InterfaceKind> many{{1, kLoop}};
    std::vector<int16_t> manyExpected{8};
    for (int index = 2; index <= 11; ++index) {  // ten Ethernet interfaces
        many.push_back({index, kEther});
        manyExpected.push_back(static_cast<int16_t>(index <= 9 ? index - 2 : index - 1));
    }
    // Numbers are handed out by ascending index but returned in the order of the input: for
    // indexes 5, 1, 3, 4 the Ethernet pair 3 and 5 gets 0 and 1, the others 1 and 4 get 8 and 9,
    // hence {1, 8, 0, 9}.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"loopback and two Ethernet", {{1, kLoop}, {2, kEther}, {3, kEther}}, {8, 0, 1}},
        {"listed out of index order",
         {{5, kEther}, {1, kLoop}, {3, kEther}, {4, ARPHRD_SIT}},
         {1, 8, 0, 9}},
        {"other kinds share the numbers from 8 in index order",
         {{1, kLoop}, {2, ARPHRD_TUNNEL}, {3, kEther}, {4, ARPHRD_NONE}, {6, ARPHRD_INFINIBAND}},
         {8, 9, 0, 10, 11}},
        {"an index listed twice keeps its number",
         {{7, kEther}, {2, kLoop}, {7, kEther}},
         {0, 8, 0}},
        {"the ninth Ethernet interface and later are not LAN numbers", many, manyExpected},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberInterfaces(c.interfaces), c.expected) << c.what;
    }
}

TEST(FormatMac, LowerCaseInThreeGroups) {
    EXPECT_EQ(FormatMac({0x02, 0x4e, 0x58, 0x0a, 0xbc, 0xff}), "024e-580a-bcff");
    EXPECT_EQ(FormatMac({}), "0000-0000-0000");
}

// The IPv4 addresses as `ip -o -4 addr show` lists them: the kernel's own order.
std::vector<uint32_t> KernelOrder(const std::string& listing) {
    std::vector<uint32_t> addresses;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        // Skips to the word after `inet`. On a line without it the stream ends here, the next
        // extraction fails and the line adds nothing.
        while (words >> word && word != "inet") {
        }
        if (words >> word) {
            addresses.push_back(inet_addr(word.substr(0, word.find('/')).c_str()));
        }
    }
    return addresses;
}

TEST(LinuxAddressTable, ReadsANamespacesAddressesWithTheirNumbersAndMacs) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
    }
    nstest::NetnsFixture fixture;
    const std::string host = fixture.AddNamespace("host");
    const std::string peer = fixture.AddNamespace("peer");
    ASSERT_FALSE(host.empty());
    ASSERT_FALSE(peer.empty());
    ASSERT_TRUE(
        fixture.AddVethPair(host, "v0", "02:4e:58:00:00:01", peer, "v1", "02:4e:58:00:00:02"));
    ASSERT_TRUE(
        fixture.AddVethPair(host, "v2", "02:4e:58:00:00:03", peer, "v3", "02:4e:58:00:00:04"));
    // A second address on v0, one under a label, and one without a broadcast address.
    ASSERT_TRUE(fixture.Batch(host,
                              "addr add 10.79.0.1/24 brd + dev v0\n"
                              "addr add 10.79.0.9/24 brd + dev v0\n"
                              "addr add 10.79.1.1/24 brd + dev v0 label v0:x\n"
                              "addr add 10.79.2.1/30 dev v2\n"));
    const std::vector<uint32_t> kernelOrder = KernelOrder(fixture.Output(host, "-o -4 addr show"));
    ASSERT_EQ(kernelOrder.size(), 5u);

    // The table is created inside the lambda so that it reads the namespace `host`. An ASSERT that
    // fails in here leaves only the lambda, not the test.
    ASSERT_TRUE(fixture.RunIn(host, [&] {
        LinuxAddressTable table;
        const std::vector<InterfaceAddress> entries = table.Read();
        std::vector<uint32_t> order;
        for (const InterfaceAddress& entry : entries) {
            order.push_back(uint32_t{entry.address});  // packed: read, never bind a reference
        }
        EXPECT_EQ(order, kernelOrder);

        struct Expected {
            const char* address;
            int16_t ifNumber;  // -1: any number of 8 or more
            // Compared in host byte order, 0xffffff00 for a /24, unlike address and broadcast,
            // which are in network byte order.
            uint32_t netmask;
            const char* broadcast;  // nullptr: not checked (without one the C library
                                    // reports some other address of the entry)
        };
        const Expected expected[] = {
            {"127.0.0.1", -1, 0xff000000, nullptr},
            {"10.79.0.1", 0, 0xffffff00, "10.79.0.255"},
            {"10.79.0.9", 0, 0xffffff00, "10.79.0.255"},
            {"10.79.1.1", 0, 0xffffff00, "10.79.1.255"},
            {"10.79.2.1", 1, 0xfffffffc, nullptr},
        };
        for (const Expected& e : expected) {
            const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
                return entry.address == inet_addr(e.address);
            });
            ASSERT_NE(it, entries.end()) << e.address;
            // Packed fields: copied out before the macros bind references to them.
            const int16_t ifNumber = it->ifNumber;
            const uint32_t netmask = it->netmask;
            const uint32_t broadcast = it->broadcast;
            if (e.ifNumber < 0) {
                EXPECT_GE(ifNumber, kFirstOtherInterfaceNumber) << e.address;
            } else {
                EXPECT_EQ(ifNumber, e.ifNumber) << e.address;
            }
            EXPECT_EQ(netmask, e.netmask) << e.address;
            if (e.broadcast != nullptr) {
                EXPECT_EQ(broadcast, inet_addr(e.broadcast)) << e.address;
            }
        }

        // The reverse direction: an interface number back to the kernel's index. The two Ethernet
        // interfaces use up 0 and 1, so 2 has no index.
        EXPECT_EQ(table.KernelIndex(0), static_cast<int>(if_nametoindex("v0")));
        EXPECT_EQ(table.KernelIndex(1), static_cast<int>(if_nametoindex("v2")));
        EXPECT_EQ(table.KernelIndex(kFirstOtherInterfaceNumber),
                  static_cast<int>(if_nametoindex("lo")));
        EXPECT_EQ(table.KernelIndex(2), std::nullopt);

        // Value-initialised, so the comparison also demands zero MACs in the slots that no
        // Ethernet interface fills.
        LocalMacs macs{};
        macs[0] = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x01};
        macs[1] = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x03};
        EXPECT_EQ(table.ReadLocalMacs(), macs);
    }));
}

TEST(LinuxAddressTable, ReadsWhetherALinkIsUpAndHasItsCarrier) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
    }
    nstest::NetnsFixture fixture;
    const std::string host = fixture.AddNamespace("host");
    const std::string peer = fixture.AddNamespace("peer");
    ASSERT_TRUE(
        fixture.AddVethPair(host, "v0", "02:4e:58:00:00:01", peer, "v1", "02:4e:58:00:00:02"));
    int index = 0;
    ASSERT_TRUE(fixture.RunIn(host, [&] { index = static_cast<int>(if_nametoindex("v0")); }));
    // The link as read once it reads `want`, or after a while: the kernel settles a link's
    // operational state a moment after the change (its link watch).
    const auto link = [&](const std::string& want) {
        std::string read;
        for (int i = 0; i < 40 && read != want; ++i) {
            std::optional<LinkState> state;
            EXPECT_TRUE(fixture.RunIn(host, [&] { state = LinuxAddressTable().ReadLink(index); }));
            read = state ? state->name + (state->up ? " up" : " down") +
                               (state->carrier ? " carrier" : " no-carrier")
                         : std::string("none");
            if (read != want) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return read;
    };
    EXPECT_EQ(link("v0 up carrier"), "v0 up carrier");
    ASSERT_TRUE(fixture.Batch(peer, "link set v1 down\n"));  // the far end of the cable
    EXPECT_EQ(link("v0 up no-carrier"), "v0 up no-carrier");
    ASSERT_TRUE(fixture.Batch(host, "link set v0 down\n"));
    EXPECT_EQ(link("v0 down no-carrier"), "v0 down no-carrier");
    ASSERT_TRUE(fixture.Batch(host, "link del v0\n"));
    EXPECT_EQ(link("none"), "none");
}

}  // namespace
}  // namespace nodulex
