// nodulexd scanning the namespace test LAN: real ARP, ICMP, reverse DNS, reports and script.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/address_ranges.h"
#include "common/manufacturer_list.h"
#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";

const char kScript[] =
    "/* post-scan script of the tests: records its argument, and runs a command */\n"
    "parse arg kind\n"
    "call lineout 'script-ran.txt', kind\n"
    "call lineout 'script-ran.txt'\n"
    "'touch command-ran.txt'\n";

class DaemonScanTest : public LanSuite<DaemonScanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxd" + std::to_string(getpid())); }

  protected:
    void SetUp() override {
        LanSuite::SetUp();
        if (NotReady()) {
            return;
        }
    }

    // Scans the scanner's own subnet whole and two ping ranges on the subnet behind the router:
    // its three hosts, and an absent address the router answers with an unreachable.
    static ScanSettings LanSettings() {
        ScanSettings s;
        s.NumIPaddr = 1;
        s.AddrInfoIP[0].address = inet_addr(lan_->Env("SCAN_IP").c_str());
        s.AutoLog = 1;
        s.CommonLog = 1;
        s.CreateHTML = 1;
        s.PingTO = 5;  // long enough for the router's unreachable to arrive within the wait
        EXPECT_TRUE(AddPingRange(s, "10.78.0.10", "10.78.0.12"));
        EXPECT_TRUE(AddPingRange(s, lan_->Env("UNREACHABLE_B"), lan_->Env("UNREACHABLE_B")));
        return s;
    }

    static std::vector<LanHost> HostsOf(const std::string& subnet) {
        std::vector<LanHost> hosts;
        for (const LanHost& h : lan_->hosts()) {
            if (h.subnet == subnet) {
                hosts.push_back(h);
            }
        }
        std::sort(hosts.begin(), hosts.end(), [](const LanHost& a, const LanHost& b) {
            return ntohl(inet_addr(a.ip.c_str())) < ntohl(inet_addr(b.ip.c_str()));
        });
        return hosts;
    }

    // Every row line the per-scan log must hold, in order.
    static std::string ExpectedRows() {
        std::string rows = ReportLine("127.0.0.1", "", "", "localhost");
        rows += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                           lan_->Env("SCAN_NAME"));
        rows += kSeparatorLine;
        for (const LanHost& h : HostsOf("A")) {  // the router included
            rows += ReportLine(h.ip, MacText(h.mac), "", h.name);
        }
        rows += kSeparatorLine;
        for (const LanHost& h : HostsOf("B")) {
            if (h.ip != lan_->Env("ROUTER_IP_B")) {
                rows += ReportLine(h.ip, "", "", h.name);
            }
        }
        rows += kSeparatorLine;  // the unreachable address gives no row
        return rows;
    }

    static std::string Body(const std::string& report) {
        const std::string header = "IP address       MAC address   NetBIOS name     Host name\r\n";
        const auto at = report.find(header);
        return at == std::string::npos ? std::string() : report.substr(at + header.size());
    }
};

TEST_F(DaemonScanTest, FirstScanReportsTheLanInOrder) {
    WorkDir dir;
    PrepareDaemonDir(dir, LanSettings());
    dir.Write("NodulexP.cmd", kScript);
    DaemonProcess daemon(lan_->Env("SCAN_NS"), dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 90s)) << daemon.Output();

    const std::string out = daemon.Output();
    EXPECT_NE(out.find("Nodulex 2.8.0\nEnter Ctrl-C for exit\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successful bind to NodulexC port\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successful bind to NodulexV port\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Scan started - "), std::string::npos) << out;

    const auto logs = dir.Glob("Nodulex-*.Log");
    ASSERT_EQ(logs.size(), 1u);
    const std::string report = dir.Read(logs[0].substr(dir.path().size() + 1));
    EXPECT_EQ(report.substr(0, 14), "Nodulex 2.8.0 ");
    EXPECT_NE(
        report.find("\r\nNetwork(s) - 10.77.0.0 10.78.0.10-10.78.0.12 10.78.0.20-10.78.0.20\r\n"),
        std::string::npos)
        << report;
    EXPECT_EQ(Body(report), ExpectedRows());

    // "See" delivers exactly that file; the common log holds the same report.
    EXPECT_EQ(Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandSee, "see"), report);
    EXPECT_EQ(dir.Read("Nodulex.Log"), report);
    EXPECT_EQ(dir.Read("script-ran.txt"), "S\n");
    EXPECT_EQ(dir.Glob("command-ran.txt").size(), 1u) << "a command in the script did not run";

    // The HTML report names the makers and escapes the names that need it.
    const std::string html = dir.Read("Nodulex.htm");
    ManufacturerList makers;
    LoadManufacturerList(makers, dir.File("oui.lst"));
    const LanHost first = HostsOf("A").back();
    const int slot = FindManufacturer(makers, MacText(first.mac));
    ASSERT_LT(slot, makers.count);
    EXPECT_NE(html.find("<tr><td>" + first.ip + "</td><td>" + MacText(first.mac) + "</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td>&nbsp</td><td>&nbsp</td><td>&nbsp</td></tr>\r\n"), std::string::npos);
    EXPECT_NE(html.find("q&amp;a&lt;b&gt;&quot;c'd.nodulex.test"), std::string::npos);
    EXPECT_NE(html.find(lan_->Env("ROUTER_IP")), std::string::npos);
}

TEST_F(DaemonScanTest, RunAddsOneCompleteReportToTheCommonLogPerScan) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;  // the ARP phase is enough here
    PrepareDaemonDir(dir, settings);
    dir.Write("NodulexP.cmd", kScript);
    DaemonProcess daemon(lan_->Env("SCAN_NS"), dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string first = dir.Read("Nodulex.Log");

    EXPECT_EQ(Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandRun, "run"), "");
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    const std::string both = dir.Read("Nodulex.Log");
    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);  // the first report stays whole
    EXPECT_EQ(Body(both.substr(first.size())), Body(first));
    EXPECT_EQ(dir.Read("script-ran.txt"), "S\nS\n");

    // Ctrl-C still ends the daemon the ordinary way after the script has run.
    ASSERT_EQ(kill(daemon.pid(), SIGINT), 0);
    const auto status = daemon.WaitStatus(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
}

// Neighbour entries an administrator set in the scanner's namespace, removed again at the end,
// also when the test fails.
class PinnedNeighbours {
  public:
    explicit PinnedNeighbours(std::string ns) : ns_(std::move(ns)) {}
    ~PinnedNeighbours() {
        for (const std::string& ip : pinned_) {
            TestLan::Shell("ip -n " + ns_ + " neigh del " + ip + " dev eth0 2>/dev/null");
        }
    }
    PinnedNeighbours(const PinnedNeighbours&) = delete;
    PinnedNeighbours& operator=(const PinnedNeighbours&) = delete;

    bool Pin(const std::string& ip, const std::string& mac, const std::string& nud) {
        pinned_.push_back(ip);
        return TestLan::Shell("ip -n " + ns_ + " neigh replace " + ip + " lladdr " + mac +
                              " dev eth0 nud " + nud) == 0;
    }
    // `ip neigh show` of one address, such as "10.77.0.15 lladdr 00:50:56:aa:00:15 PERMANENT".
    std::string Show(const std::string& ip) const {
        const std::string file = "/tmp/nodulex-neigh-" + std::to_string(getpid());
        TestLan::Shell("ip -n " + ns_ + " -4 neigh show " + ip + " dev eth0 nud all >" + file);
        std::string text;
        if (FILE* in = std::fopen(file.c_str(), "r")) {
            char chunk[256];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
                text.append(chunk, n);
            }
            std::fclose(in);
        }
        std::remove(file.c_str());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text;
    }

  private:
    std::string ns_;
    std::vector<std::string> pinned_;
};

TEST_F(DaemonScanTest, EntriesAnAdministratorSetSurviveEveryScanWithTheirMac) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    PrepareDaemonDir(dir, settings);
    const std::string ns = lan_->Env("SCAN_NS");

    // A silent address, which only its entry can name, and a live host pinned to another MAC.
    const std::string silent = "10.77.0.15";
    const std::string silentMac = "00:50:56:aa:00:15";
    const LanHost host = HostsOf("A")[3];
    const std::string hostMac = "00:50:56:aa:00:99";
    const std::string noarp = "10.77.0.33";  // the other silent address
    const std::string noarpMac = "00:50:56:aa:00:33";
    PinnedNeighbours pins(ns);
    ASSERT_TRUE(pins.Pin(silent, silentMac, "permanent"));
    ASSERT_TRUE(pins.Pin(host.ip, hostMac, "permanent"));
    ASSERT_TRUE(pins.Pin(noarp, noarpMac, "noarp"));

    std::string expected = ReportLine("127.0.0.1", "", "", "localhost");
    expected += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                           lan_->Env("SCAN_NAME"));
    expected += kSeparatorLine;
    std::vector<std::pair<uint32_t, std::string>> rows;
    for (const LanHost& h : HostsOf("A")) {
        rows.emplace_back(ntohl(inet_addr(h.ip.c_str())),
                          ReportLine(h.ip, MacText(h.ip == host.ip ? hostMac : h.mac), "", h.name));
    }
    rows.emplace_back(ntohl(inet_addr(silent.c_str())),
                      ReportLine(silent, MacText(silentMac), "", ""));
    rows.emplace_back(ntohl(inet_addr(noarp.c_str())),
                      ReportLine(noarp, MacText(noarpMac), "", ""));
    std::sort(rows.begin(), rows.end());
    for (const auto& row : rows) {
        expected += row.second;
    }

    DaemonProcess daemon(ns, dir.path());
    for (int scan = 1; scan <= 2; ++scan) {
        if (scan > 1) {
            EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
        }
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
        EXPECT_EQ(Body(Request(ns, kTestViewPort, kCommandSee, "see")), expected)
            << "scan " << scan;
    }
    EXPECT_EQ(pins.Show(silent), silent + " lladdr " + silentMac + " PERMANENT");
    EXPECT_EQ(pins.Show(host.ip), host.ip + " lladdr " + hostMac + " PERMANENT");
    EXPECT_EQ(pins.Show(noarp), noarp + " lladdr " + noarpMac + " NOARP");
}

TEST_F(DaemonScanTest, InterfaceThatLostItsAddressDropsOutAtTheNextApply) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    settings.AutoLog = 0;
    PrepareDaemonDir(dir, settings);
    const std::string ns = lan_->Env("SCAN_NS");
    DaemonProcess daemon(ns, dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();

    // The scanner's address moves; the requested 10.77.0.2 is gone when the next "Put" applies.
    const std::string scanIp = lan_->Env("SCAN_IP");
    ASSERT_EQ(TestLan::Shell("ip -n " + ns + " addr del " + scanIp + "/24 dev eth0 && ip -n " + ns +
                             " addr add 10.77.0.250/24 dev eth0"),
              0);
    ASSERT_TRUE(Put(ns, kTestConfigPort, "put", dir.File("NODULEX.INI")));
    const std::string applied = [&] {
        for (int i = 0; i < 100; ++i) {
            const std::string got = Request(ns, kTestConfigPort, kCommandGet, "get");
            if (got.find("NumIPaddr = 00000000") != std::string::npos) {
                return got;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::string();
    }();
    TestLan::Shell("ip -n " + ns + " addr del 10.77.0.250/24 dev eth0 && ip -n " + ns +
                   " addr add " + scanIp + "/24 dev eth0");
    ASSERT_FALSE(applied.empty()) << "the lost interface stayed live";

    EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    const std::string report = Request(ns, kTestViewPort, kCommandSee, "see");
    EXPECT_NE(report.find("\r\nNetwork(s) -\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("------------"), std::string::npos) << report;
}

}  // namespace
}  // namespace nodulex::lan
