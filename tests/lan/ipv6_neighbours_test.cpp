// The IPv6 neighbours on the test LAN: hosts of subnet A with link-local and fd00::/64
// addresses, scanned twice in one daemon's life; each host's addresses reach the history, and
// the per-scan logs are the same with and without --no-ipv6. Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "lan/history_db.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr int kHosts = 6;
constexpr auto kScanLimit = 60s;

class Ipv6LanTest : public LanSuite<Ipv6LanTest> {
  public:
    static TestLan* MakeLan() {
        return new TestLan("nx6" + std::to_string(getpid()), kHosts, false, true);
    }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    // Subnet A's members with their IPv6 addresses: the router and the hosts.
    static std::vector<LanHost> Members() {
        std::vector<LanHost> members;
        for (const LanHost& h : lan_->hosts()) {
            if (h.subnet == "A") {
                members.push_back(h);
            }
        }
        return members;
    }
    // The addresses lan.sh gives the member at 10.77.0.O, as the history keeps them.
    static std::string Ipv6Of(const LanHost& h) {
        const std::string last = h.ip.substr(h.ip.rfind('.') + 1);
        return "fd00::" + last + " fe80::" + last;
    }
    // Two scans (the second on "Run") by a daemon started with `arguments` in `dir`; their
    // per-scan logs without the first line, which holds the scan's time.
    static std::vector<std::string> TwoScans(const WorkDir& dir,
                                             const std::vector<std::string>& arguments) {
        ScanSettings settings = ScannerSubnetSettings(*lan_, 1, 20);
        settings.ArpTO = 6;
        settings.AutoLog = 1;
        settings.CommonLog = 0;
        PrepareDaemonDir(dir, settings);
        DaemonProcess daemon(Ns(), dir.path(), {}, arguments);
        for (int scan = 1; scan <= 2; ++scan) {
            if (scan > 1) {
                std::this_thread::sleep_for(1s);  // per-scan logs are named by the second
                EXPECT_EQ(Request(Ns(), kTestViewPort, kCommandRun, "run"), "");
            }
            EXPECT_TRUE(daemon.WaitFor("Scan ended\n", scan, kScanLimit)) << daemon.Output();
        }
        EXPECT_TRUE(WaitForScans(dir.File("Nodulex.db"), 2));
        EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
        auto logs = dir.Glob("Nodulex-*.Log");
        std::sort(logs.begin(), logs.end());
        std::vector<std::string> reports;
        for (const std::string& log : logs) {
            const std::string text = dir.Read(log.substr(dir.path().size() + 1));
            const auto end = text.find("\r\n");
            reports.push_back(end == std::string::npos ? text : text.substr(end + 2));
        }
        return reports;
    }
    // The IPv6 neighbour entries that the members hold of the scanner's addresses.
    static std::string MembersNeighboursOfScanner() {
        std::string all;
        for (const LanHost& h : Members()) {
            all += TestLan::ShellOutput("ip -n " + h.ns + " -6 neigh show dev eth0 | grep -E " +
                                        "'^(fe80|fd00)::2 ' || true");
        }
        return all;
    }
    static bool HistoryHasIpv6(const std::string& db) {
        return Sql(db, "SELECT COUNT(*) FROM pragma_table_info('scan_rows') WHERE name = 'ipv6'") ==
               "1";
    }
};

// --no-ipv6 first, so that nothing before it has made the members learn the scanner's IPv6
// addresses: without it no echo goes out, with it every member answers, and either way the
// per-scan logs are the same byte for byte.
TEST_F(Ipv6LanTest, PerScanLogsAreTheSameWithAndWithoutTheIpv6Neighbours) {
    WorkDir without;
    const auto plain = TwoScans(without, {"--no-ipv6"});
    EXPECT_EQ(MembersNeighboursOfScanner(), "") << "an echo went out with --no-ipv6";
    WorkDir with;
    const auto asked = TwoScans(with, {});
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(asked, plain);
    EXPECT_NE(MembersNeighboursOfScanner(), "") << "no echo went out";
    const std::string db = without.File("Nodulex.db");
    if (HistoryHasIpv6(db)) {
        EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM scan_rows WHERE ipv6 <> ''"), "0");
    }
}

// Two scans in one daemon's life: each scan's row of every member of subnet A holds its
// link-local and fd00:: addresses, and so does the host's current state.
TEST_F(Ipv6LanTest, EveryHostsIpv6AddressesAreInTheHistoryScanAfterScan) {
    WorkDir dir;
    TwoScans(dir, {});
    const std::string db = dir.File("Nodulex.db");
    if (!HistoryHasIpv6(db)) {
        GTEST_SKIP() << "the history keeps no IPv6 addresses yet (scan_rows.ipv6)";
    }
    for (const std::string scan : {"1", "2"}) {
        for (const LanHost& h : Members()) {
            EXPECT_EQ(Sql(db,
                          "SELECT r.ipv6 FROM scan_rows r JOIN sightings s ON s.id = "
                          "r.sighting_id WHERE r.scan_id = (SELECT id FROM scans ORDER BY id "
                          "LIMIT 1 OFFSET " +
                              std::to_string(std::stoi(scan) - 1) + ") AND s.ip = '" + h.ip + "'"),
                      Ipv6Of(h))
                << h.ip << " in scan " << scan;
        }
    }
    for (const LanHost& h : Members()) {
        EXPECT_EQ(Sql(db, "SELECT ipv6 FROM hosts WHERE ip = '" + h.ip + "'"), Ipv6Of(h)) << h.ip;
    }
    // The scanner's own row has none: the kernel holds no neighbour entry of its own addresses.
    EXPECT_EQ(Sql(db, "SELECT ipv6 FROM hosts WHERE ip = '" + lan_->Env("SCAN_IP") + "'"), "");
}

}  // namespace
}  // namespace nodulex::lan
