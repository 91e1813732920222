// What each sweep of a scan could look at: an interface down, without carrier or without its
// address, a socket or the kernel's table failing, the ping sweep without its raw socket; each
// over two scans, and looking again once mended.
#include "daemon/swept_areas.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/arp_phase.h"
#include "daemon/ping_sweep.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"

namespace nodulex {

namespace history {
// For readable failures.
void PrintTo(const SweptArea& area, std::ostream* out) {
    *out << "{" << area.where << ", \"" << area.failure << "\"";
    for (const auto& [first, last] : area.spans) {
        *out << ", " << first << "-" << last;
    }
    *out << "}";
}
}  // namespace history

namespace {

using fakes::Ip;

constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};

// Ip gives network byte order while spans are in host order, hence ntohl. The result has one span,
// both ends included.
history::SweptArea Area(const std::string& where, const std::string& failure, const char* first,
                        const char* last) {
    return {where, failure, {{ntohl(Ip(first)), ntohl(Ip(last))}}};
}

class SweptAreasTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        LiveInterface({{10, 12}});
        Host("10.77.0.10", kMacA);
    }
    int Scan() {
        // The log would otherwise keep the requests of earlier scans; once cleared, its count is
        // the addresses asked for in this scan alone, 0 when the sweep did not look.
        fake_.neighbours.log.clear();
        RunScan(*state_);
        return static_cast<int>(fake_.neighbours.Provoked().size());
    }
};

TEST_F(SweptAreasTest, AnInterfaceThatCannotLookIsMarkedWithWhyAndNothingIsAskedOnIt) {
    const history::SweptArea looked = Area("eth0", "", "10.77.0.10", "10.77.0.12");
    ASSERT_EQ(Scan(), 3);
    ASSERT_EQ(state_->scan.areas, std::vector<history::SweptArea>{looked});

    // The two flags are link up and carrier: a link that is down has neither, one without carrier
    // is still up. An empty optional stands for an interface that is gone.
    const std::vector<std::pair<std::string, std::optional<LinkState>>> cases = {
        {"interface down", LinkState{"eth0", false, false}},
        {"no carrier", LinkState{"eth0", true, false}},
        {"address gone", std::nullopt},  // with its interface, which the table no longer lists
    };
    for (const auto& [why, link] : cases) {
        fake_.addresses.links[100] = link;
        // A second scan in the same condition has to give the same mark and the same span, not
        // just the scan in which the condition began.
        for (int scan = 0; scan < 2; ++scan) {
            EXPECT_EQ(Scan(), 0) << why;
            EXPECT_EQ(state_->scan.areas, std::vector<history::SweptArea>{Area(
                                              "eth0", why, "10.77.0.10", "10.77.0.12")})
                << why << ", scan " << scan;
            EXPECT_EQ(Rows().back(), fakes::kSep) << "no rows from a sweep that could not look";
        }
        // Without the override the link is good again, and the next scan must ask for all three
        // addresses and drop the mark.
        fake_.addresses.links.clear();
        EXPECT_EQ(Scan(), 3) << why;
        EXPECT_EQ(state_->scan.areas, std::vector<history::SweptArea>{looked}) << why;
    }
}

TEST_F(SweptAreasTest, ASweepWhoseSocketsOrKernelTableFailedIsMarkedWithItsRowsKept) {
    const std::vector<std::pair<std::string, std::function<void(bool)>>> cases = {
        {"answer capture: Operation not permitted", [&](bool on) { fake_.arp.openable = !on; }},
        {"answer capture: Input/output error",
         [&](bool on) { fake_.arp.receiveError = on ? EIO : 0; }},
        {"neighbour cache: Bad file descriptor",
         [&](bool on) {
             fake_.neighbours.refusals.clear();
             if (on) {
                 fake_.neighbours.refusals[Ip("10.77.0.11")] = -EBADF;
             }
         }},
        {kLookTableFull,
         [&](bool on) {
             fake_.neighbours.refusals.clear();
             if (on) {
                 // ENOBUFS means the kernel is out of room and gets a text of its own, where EBADF
                 // above is reported with the system's error text.
                 fake_.neighbours.refusals[Ip("10.77.0.12")] = -ENOBUFS;
             }
         }},
    };
    for (const auto& [why, condition] : cases) {
        condition(true);
        for (int scan = 0; scan < 2; ++scan) {
            Scan();
            EXPECT_EQ(state_->scan.areas, std::vector<history::SweptArea>{Area(
                                              "eth0", why, "10.77.0.10", "10.77.0.12")})
                << why << ", scan " << scan;
            EXPECT_EQ(Rows().back(), "10.77.0.10|0000-0c11-2233||") << why;
        }
        condition(false);
        Scan();
        EXPECT_EQ(state_->scan.areas,
                  std::vector<history::SweptArea>{Area("eth0", "", "10.77.0.10", "10.77.0.12")})
            << why;
    }
}

// The interface is not swept at all without its address: its area is the one its last sweep
// covered, or, never swept, the one its profile asks for.
TEST_F(SweptAreasTest, AnInterfaceWhoseAddressIsGoneIsMarkedScanAfterScan) {
    Scan();
    const auto own = fake_.addresses.entries;
    // Dropping the last entry takes eth0's address away; the copy in own puts it back later.
    fake_.addresses.entries.pop_back();
    for (int scan = 0; scan < 2; ++scan) {
        EXPECT_EQ(Scan(), 0);
        EXPECT_EQ(state_->scan.areas, std::vector<history::SweptArea>{Area(
                                          "eth0", kLookAddressGone, "10.77.0.10", "10.77.0.12")});
    }
    fake_.addresses.entries = own;
    EXPECT_EQ(Scan(), 3);
    EXPECT_EQ(state_->scan.areas,
              std::vector<history::SweptArea>{Area("eth0", "", "10.77.0.10", "10.77.0.12")});

    // A second interface the machine never held, its netmask known from its profile, asked for
    // beside the first.
    Request(1, "10.79.0.5", {});
    state_->requested.AddrInfoIP[1].netmask = 0xffffff00;
    state_->requested.NumIPaddr = 2;
    RebuildLiveInterfaces(*state_);
    for (int scan = 0; scan < 2; ++scan) {
        // Still three: the first interface is swept as before and nothing is asked for on the
        // second, which is listed under its address instead of an interface name.
        EXPECT_EQ(Scan(), 3);
        EXPECT_EQ(state_->scan.areas,
                  (std::vector<history::SweptArea>{
                      Area("eth0", "", "10.77.0.10", "10.77.0.12"),
                      Area("10.79.0.5", kLookAddressGone, "10.79.0.1", "10.79.0.254")}));
    }
}

// The rows running out before the addresses do is our limit, not the hosts leaving.
TEST_F(SweptAreasTest, ASweepCutShortByTheFullHostTableIsMarked) {
    Host("10.77.0.11", kMacA);
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.9"));
    fake_.icmp.answers[Ip("10.78.0.1")] = {fakes::IcmpDatagram(Ip("10.78.0.1"), 0)};
    HostTable& table = state_->scan.hostTable;
    for (const int room : {2, 4}) {  // the ARP rows cut after 10.77.0.10, or both of them in
        table.ResetTable();
        // The sweeps are called directly, not through RunScan, so the areas of the previous pass
        // have to be emptied by hand.
        state_->scan.areas.clear();
        while (table.rowCount() < kMaxHostRows - room) {
            table.AppendRow("10.0.0.1", "", "", "");
        }
        ResolveInterfaceHosts(*state_, 0);
        PingSweep(*state_, 0);
        const std::string cut = room == 2 ? kLookHostTableFull : "";
        EXPECT_EQ(state_->scan.areas,
                  (std::vector<history::SweptArea>{
                      Area("eth0", cut, "10.77.0.10", "10.77.0.12"),
                      Area(kPingArea, kLookHostTableFull, "10.78.0.1", "10.78.0.9")}))
            << room;
    }
}

TEST_F(SweptAreasTest, APingSweepWithoutItsRawSocketIsMarked) {
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.9"));
    // The eth0 area is the same in each expectation: a missing raw socket marks the ping area and
    // leaves the ARP one unmarked.
    const auto ping = [](const std::string& failure) {
        return std::vector<history::SweptArea>{Area("eth0", "", "10.77.0.10", "10.77.0.12"),
                                               Area(kPingArea, failure, "10.78.0.1", "10.78.0.9")};
    };
    // No host answers the ping here, yet the area carries no failure: silence is a result, not a
    // sweep that could not look.
    Scan();
    EXPECT_EQ(state_->scan.areas, ping(""));
    fake_.icmp.openable = false;
    for (int scan = 0; scan < 2; ++scan) {
        Scan();
        EXPECT_EQ(state_->scan.areas,
                  ping("the raw socket could not be opened: Operation not permitted"));
    }
}

}  // namespace
}  // namespace nodulex
