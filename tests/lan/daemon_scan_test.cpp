// nodulexd scanning the namespace test LAN: real ARP, ICMP, reverse DNS, reports and script.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/address_ranges.h"
#include "common/limits.h"
#include "common/manufacturer_list.h"
#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;

// The owner of the block 70-B3-D5-4D-0 as the IEEE registry names it.
constexpr char kBlockOwnerCell[] = "<td> Codewerk GmbH</td></tr>";

constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";

const char kScript[] =
    "/* post-scan script of the tests: records its argument, and runs a command */\n"
    "parse arg kind\n"
    "call lineout 'script-ran.txt', kind\n"
    "call lineout 'script-ran.txt'\n"
    "'echo' kind '>> command-ran.txt'\n";

// The same, and a command that it leaves running in the background, as a long job would be.
const char kScriptWithJob[] =
    "parse arg kind\n"
    "'echo' kind '>> command-ran.txt'\n"
    "'sleep 300 >/dev/null 2>&1 & echo $! >> jobs.txt'\n";

// Ends the background jobs that the script listed in `jobs.txt`, also when a test fails.
class ScriptJobs {
  public:
    explicit ScriptJobs(const WorkDir& dir) : dir_(dir) {}
    ~ScriptJobs() {
        std::istringstream pids(dir_.Read("jobs.txt"));
        for (pid_t pid = 0; pids >> pid;) {
            if (pid > 0) {
                kill(pid, SIGKILL);
            }
        }
    }
    ScriptJobs(const ScriptJobs&) = delete;
    ScriptJobs& operator=(const ScriptJobs&) = delete;

  private:
    const WorkDir& dir_;
};

// Whether a listener can take `port` in `ns`: nothing else listens there.
bool PortFree(const std::string& ns, uint16_t port) {
    bool free = false;
    InNamespace(ns, [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        free = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
               bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               listen(fd, 1) == 0;
        if (fd >= 0) {
            close(fd);
        }
    });
    return free;
}

// A DNS server on 127.0.0.1:53 of a namespace that answers reverse queries for the names it is
// given, each after a delay of its own, so that answers come back in another order than the
// queries came; an address without a name is NXDOMAIN. Counts how many queries it held at once.
class SlowDns {
  public:
    SlowDns(const std::string& ns, std::map<std::string, std::string> names)
        : names_(std::move(names)) {
        InNamespace(ns, [&] {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kDnsPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd_ >= 0 &&
                bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                close(fd_);
                fd_ = -1;
            }
        });
        if (fd_ >= 0) {
            server_ = std::thread([this] { Serve(); });
        }
    }
    ~SlowDns() {
        stop_ = true;
        if (server_.joinable()) {
            server_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SlowDns(const SlowDns&) = delete;
    SlowDns& operator=(const SlowDns&) = delete;

    bool ok() const { return fd_ >= 0; }
    int mostHeld() const { return mostHeld_; }
    int queries() const { return queries_; }

    // 0 to 290 ms, spread over neighbouring addresses.
    static std::chrono::milliseconds Delay(const std::string& ip) {
        return std::chrono::milliseconds(std::stoi(ip.substr(ip.rfind('.') + 1)) * 37 % 30 * 10);
    }

  private:
    static constexpr uint16_t kDnsPort = 53;
    static constexpr uint16_t kTypePtr = 12;
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::vector<uint8_t> answer;
        sockaddr_in to;
    };

    void Serve() {
        std::multimap<Clock::time_point, Held> held;
        while (!stop_) {
            const auto now = Clock::now();
            while (!held.empty() && held.begin()->first <= now) {
                const Held& h = held.begin()->second;
                sendto(fd_, h.answer.data(), h.answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
                held.erase(held.begin());
            }
            int wait = 20;
            if (!held.empty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.begin()->first -
                                                                               Clock::now());
                wait = static_cast<int>(std::clamp<long long>(left.count(), 0, wait));
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0) {
                continue;
            }
            uint8_t query[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
            std::string ip;
            auto answer = Answer({query, n > 0 ? static_cast<std::size_t>(n) : 0}, ip);
            if (answer.empty()) {
                continue;
            }
            ++queries_;
            held.emplace(Clock::now() + Delay(ip), Held{std::move(answer), from});
            mostHeld_ = std::max(mostHeld_.load(), static_cast<int>(held.size()));
        }
    }

    // The answer to a PTR query for d.c.b.a.in-addr.arpa, with `ip` set to a.b.c.d; empty for
    // anything else.
    std::vector<uint8_t> Answer(std::span<const uint8_t> query, std::string& ip) const {
        std::vector<std::string> labels;
        std::size_t at = 12;
        while (at < query.size() && query[at] != 0 && query[at] < 64) {
            const std::size_t length = query[at];
            if (at + 1 + length > query.size()) {
                return {};
            }
            labels.emplace_back(reinterpret_cast<const char*>(&query[at + 1]), length);
            at += 1 + length;
        }
        const std::size_t questionEnd = at + 5;  // the root label, type and class
        if (query.size() < questionEnd || labels.size() != 6 || labels[4] != "in-addr" ||
            labels[5] != "arpa" || (query[at + 1] << 8 | query[at + 2]) != kTypePtr) {
            return {};
        }
        ip = labels[3] + "." + labels[2] + "." + labels[1] + "." + labels[0];
        const auto name = names_.find(ip);
        std::vector<uint8_t> answer(query.begin(), query.begin() + questionEnd);
        answer[2] = static_cast<uint8_t>(0x84 | (query[2] & 0x01));  // response, authoritative
        answer[3] = name == names_.end() ? 0x83 : 0x80;              // NXDOMAIN or no error
        answer[6] = 0;
        answer[7] = name == names_.end() ? 0 : 1;
        std::fill(answer.begin() + 8, answer.begin() + 12, 0);
        if (name != names_.end()) {
            std::vector<uint8_t> data;
            std::istringstream parts(name->second);
            for (std::string label; std::getline(parts, label, '.');) {
                data.push_back(static_cast<uint8_t>(label.size()));
                data.insert(data.end(), label.begin(), label.end());
            }
            data.push_back(0);
            const uint8_t record[] = {0xc0, 0x0c, 0, kTypePtr, 0, 1, 0, 0, 0, 0};
            answer.insert(answer.end(), std::begin(record), std::end(record));
            answer.push_back(static_cast<uint8_t>(data.size() >> 8));
            answer.push_back(static_cast<uint8_t>(data.size()));
            answer.insert(answer.end(), data.begin(), data.end());
        }
        return answer;
    }

    std::map<std::string, std::string> names_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> mostHeld_{0};
    std::atomic<int> queries_{0};
    std::thread server_;
};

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

    // The host of subnet A whose MAC lies in the 36-bit block 70-B3-D5-4D-0 of the registry's
    // own prefix 70-B3-D5 (tests/lan/lan.sh VENDORS).
    static LanHost BlockHost() {
        for (const LanHost& h : HostsOf("A")) {
            if (h.mac.rfind("70:b3:d5:4d:0", 0) == 0) {
                return h;
            }
        }
        ADD_FAILURE() << "no host of subnet A in the block 70-B3-D5-4D-0";
        return {};
    }

    // The HTML report's row of `host`, from its address to the row's end; "" when it has none.
    static std::string HtmlRow(const std::string& html, const LanHost& host) {
        const auto at = html.find("<tr><td>" + host.ip + "</td><td>" + MacText(host.mac) + "</td>");
        return at == std::string::npos ? std::string()
                                       : html.substr(at, html.find("</tr>", at) + 5 - at);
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
    ASSERT_NE(slot, makers.count);
    EXPECT_NE(html.find("<tr><td>" + first.ip + "</td><td>" + MacText(first.mac) + "</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td>&nbsp</td><td>&nbsp</td><td>&nbsp</td></tr>\r\n"), std::string::npos);
    EXPECT_NE(html.find("q&amp;a&lt;b&gt;&quot;c'd.nodulex.test"), std::string::npos);
    EXPECT_NE(html.find(lan_->Env("ROUTER_IP")), std::string::npos);
    // The block's owner, not the registry that the prefix's own entry names.
    EXPECT_THAT(HtmlRow(html, BlockHost()), EndsWith(kBlockOwnerCell)) << html;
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
    EXPECT_THAT(HtmlRow(dir.Read("Nodulex.htm"), BlockHost()), EndsWith(kBlockOwnerCell));
    std::remove(dir.File("Nodulex.htm").c_str());

    EXPECT_EQ(Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandRun, "run"), "");
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    // The makers the daemon loaded at start serve every scan's report.
    EXPECT_THAT(HtmlRow(dir.Read("Nodulex.htm"), BlockHost()), EndsWith(kBlockOwnerCell));
    const std::string both = dir.Read("Nodulex.Log");
    ASSERT_GT(both.size(), first.size());
    EXPECT_EQ(both.substr(0, first.size()), first);  // the first report stays whole
    EXPECT_EQ(Body(both.substr(first.size())), Body(first));
    EXPECT_EQ(dir.Read("script-ran.txt"), "S\nS\n");
}

TEST_F(DaemonScanTest, ScriptRunsItsCommandsAfterEveryScanAndCtrlCStillEndsTheDaemon) {
    WorkDir dir;
    ScriptJobs jobs(dir);
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    PrepareDaemonDir(dir, settings);
    dir.Write("NodulexP.cmd", kScriptWithJob);
    const std::string ns = lan_->Env("SCAN_NS");
    DaemonProcess daemon(ns, dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    for (const int scan : {2, 3}) {
        EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
    }
    EXPECT_EQ(dir.Read("command-ran.txt"), "S\nS\nS\n");
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");

    // Ctrl-C still ends the daemon the ordinary way after the script has run, and the jobs the
    // script left running keep neither of its ports.
    ASSERT_EQ(kill(daemon.pid(), SIGINT), 0);
    const auto status = daemon.WaitStatus(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
    EXPECT_TRUE(PortFree(ns, kTestConfigPort));
    EXPECT_TRUE(PortFree(ns, kTestViewPort));
}

TEST_F(DaemonScanTest, FailingScriptLeavesTheConsoleAloneAndItsMessagesInTheOutputFile) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    PrepareDaemonDir(dir, settings);
    dir.Write("NodulexP.cmd", "parse arg kind\nif then\n");
    DaemonProcess daemon(lan_->Env("SCAN_NS"), dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    EXPECT_EQ(Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandRun, "run"), "");
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();

    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    const std::string said = dir.Read("NodulexP.out");
    EXPECT_NE(said.find("Syntax error at line 2"), std::string::npos) << said;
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

    // One address at a time, and with many in flight.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{},
          std::vector<std::string>{"--window", "256", "--rate", "20000"}}) {
        const std::string mode = arguments.empty() ? "one at a time" : "window";
        DaemonProcess daemon(ns, dir.path(), {}, arguments);
        for (int scan = 1; scan <= 2; ++scan) {
            if (scan > 1) {
                EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
            }
            ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
            EXPECT_EQ(Body(Request(ns, kTestViewPort, kCommandSee, "see")), expected)
                << mode << ", scan " << scan;
        }
        EXPECT_EQ(pins.Show(silent), silent + " lladdr " + silentMac + " PERMANENT") << mode;
        EXPECT_EQ(pins.Show(host.ip), host.ip + " lladdr " + hostMac + " PERMANENT") << mode;
        EXPECT_EQ(pins.Show(noarp), noarp + " lladdr " + noarpMac + " NOARP") << mode;
    }
}

// An address of the scanner's that a test adds, removed again at the end, also when it fails.
class ExtraAddress {
  public:
    ExtraAddress(std::string ns, std::string address) : ns_(std::move(ns)), address_(address) {}
    ~ExtraAddress() { Remove(); }
    ExtraAddress(const ExtraAddress&) = delete;
    ExtraAddress& operator=(const ExtraAddress&) = delete;
    bool Add() {
        added_ = TestLan::Shell("ip -n " + ns_ + " addr add " + address_ + "/24 dev eth0") == 0;
        return added_;
    }
    bool Remove() {
        if (!added_) {
            return true;
        }
        added_ = false;
        return TestLan::Shell("ip -n " + ns_ + " addr del " + address_ + "/24 dev eth0") == 0;
    }

  private:
    std::string ns_, address_;
    bool added_ = false;
};

TEST_F(DaemonScanTest, InterfacesFollowTheScannersAddressesFromScanToScan) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    settings.AutoLog = 0;
    // The scanner's address with hosts .10 to .12, and a second address on its link, which it
    // gets only later (as with a late DHCP lease), with hosts .13 and .14.
    const std::string later = "10.77.0.250";
    settings.NumIPinterval[0] = 1;
    settings.HostInterval[0].start[0] = 10;
    settings.HostInterval[0].stop[0] = 12;
    settings.NumIPaddr = 2;
    settings.AddrInfoIP[1].address = inet_addr(later.c_str());
    settings.NumIPinterval[1] = 1;
    settings.HostInterval[1].start[0] = 13;
    settings.HostInterval[1].stop[0] = 14;
    PrepareDaemonDir(dir, settings);
    const std::string ns = lan_->Env("SCAN_NS");
    ExtraAddress extra(ns, later);

    const auto hostRows = [](uint32_t first, uint32_t last) {
        std::string rows = kSeparatorLine;
        for (const LanHost& h : HostsOf("A")) {
            const uint32_t octet = ntohl(inet_addr(h.ip.c_str())) & 0xff;
            if (octet >= first && octet <= last) {
                rows += ReportLine(h.ip, MacText(h.mac), "", h.name);
            }
        }
        return rows;
    };
    const std::string scanMac = MacText(lan_->Env("SCAN_MAC"));
    const std::string ownRows =
        ReportLine("127.0.0.1", "", "", "localhost") +
        ReportLine(lan_->Env("SCAN_IP"), scanMac, "", lan_->Env("SCAN_NAME"));
    const std::string withoutLater = ownRows + hostRows(10, 12);
    const std::string withLater =
        ownRows + ReportLine(later, scanMac, "", "") + hostRows(10, 12) + hostRows(13, 14);
    // A "Get" always shows both interfaces, so that a console's Read and Write keeps them.
    const auto getShowsBoth = [&] {
        dir.Write("got.ini", Request(ns, kTestConfigPort, kCommandGet, "get"));
        ScanSettings got;
        LoadSettings(dir.File("got.ini"), got);
        return got.NumIPaddr == 2 && got.AddrInfoIP[1].address == inet_addr(later.c_str());
    };

    DaemonProcess daemon(ns, dir.path());
    int scans = 0;
    const auto scan = [&] {
        if (scans > 0) {
            EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
        }
        ++scans;
        EXPECT_TRUE(daemon.WaitFor("Scan ended\n", scans, 60s)) << daemon.Output();
        return Body(Request(ns, kTestViewPort, kCommandSee, "see"));
    };

    EXPECT_EQ(scan(), withoutLater) << "scan 1";
    EXPECT_TRUE(getShowsBoth());
    ASSERT_TRUE(extra.Add());
    EXPECT_EQ(scan(), withLater) << "scan 2";
    EXPECT_EQ(scan(), withLater) << "scan 3";
    EXPECT_TRUE(getShowsBoth());
    ASSERT_TRUE(extra.Remove());
    EXPECT_EQ(scan(), withoutLater) << "scan 4";
    EXPECT_TRUE(getShowsBoth());

    // A "Put" while the address is away rewrites NODULEX.INI with both interfaces.
    ASSERT_TRUE(Put(ns, kTestConfigPort, "put", dir.File("NODULEX.INI")));
    ScanSettings stored;
    for (int i = 0; i < 100 && stored.AddrInfoIP[0].netmask != 0xffffff00u; ++i) {
        std::this_thread::sleep_for(50ms);
        stored = ScanSettings{};
        LoadSettings(dir.File("NODULEX.INI"), stored);
    }
    // Packed fields are copied out before the macros bind references to them.
    const uint32_t storedMask = stored.AddrInfoIP[0].netmask;
    const uint32_t storedLater = stored.AddrInfoIP[1].address;
    ASSERT_EQ(storedMask, 0xffffff00u) << "NODULEX.INI was not rewritten";
    EXPECT_EQ(stored.NumIPaddr, 2);
    EXPECT_EQ(storedLater, inet_addr(later.c_str()));
    ASSERT_TRUE(extra.Add());
    EXPECT_EQ(scan(), withLater) << "scan 5";
}

// Temporaries of rewrites that a kill cut short are gone once the daemon has started, an
// operator's look-alike stays; over two scans under the unit's umask 027 the files the daemon
// makes are 0640, and a report that exists keeps its own mode.
TEST_F(DaemonScanTest, StartUpRemovesLeftoverTemporariesAndFilesFollowTheUmask) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    settings.AutoSave = 1;
    PrepareDaemonDir(dir, settings);
    const std::vector<std::string> leftovers = {"Nodulex.htm.AbC123", "Nodulex.txt.q1W2e3",
                                                "Nodulex-20200101-000000.Log.Zz9Yy8",
                                                "NODULEX.INI.tmp.a1B2c3"};
    const std::vector<std::string> operators = {"notes.AbC123", "Nodulex.htm.AbC12"};
    for (const auto* names : {&leftovers, &operators}) {
        for (const std::string& name : *names) {
            dir.Write(name, "half a report");
        }
    }
    dir.Write("Nodulex.txt", "old report");
    ASSERT_EQ(chmod(dir.File("Nodulex.txt").c_str(), 0604), 0);
    const auto modeOf = [&](const std::string& name) {
        struct stat info {};
        return stat(dir.File(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    };

    DaemonProcess daemon(lan_->Env("SCAN_NS"), dir.path(),
                         {"sh", "-c", "umask 027 && exec \"$@\"", "sh"});
    for (int scan = 1; scan <= 2; ++scan) {
        SCOPED_TRACE(scan);
        if (scan == 2) {
            EXPECT_EQ(Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandRun, "run"), "");
        }
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
        for (const std::string& name : leftovers) {
            EXPECT_TRUE(dir.Glob(name).empty()) << name << " is still there";
        }
        for (const std::string& name : operators) {
            EXPECT_EQ(dir.Read(name), "half a report");
        }
        EXPECT_EQ(modeOf("Nodulex.htm"), 0640u);
        EXPECT_EQ(modeOf("Nodulex.Log"), 0640u);
        EXPECT_EQ(modeOf("Nodulex.txt"), 0604u);
        EXPECT_NE(dir.Read("Nodulex.txt"), "old report");
        for (const std::string& log : dir.Glob("Nodulex-*.Log")) {
            EXPECT_EQ(modeOf(log.substr(dir.path().size() + 1)), 0640u) << log;
        }
    }
    EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{dir.File("notes.AbC123")})
        << "a temporary file stayed";
}

// With "--keep-logs 2" every scan leaves the newest two per-scan logs, an earlier run's older
// logs go at the first, "See" serves the newest, and links and look-alikes stay.
TEST_F(DaemonScanTest, KeepLogsLeavesTheNewestPerScanLogsAfterEveryScan) {
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 0;
    settings.AutoLog = 0;
    PrepareDaemonDir(dir, settings);
    for (const char* old : {"Nodulex-20200101-000001.Log", "Nodulex-20200101-000002.Log",
                            "Nodulex-20200101-000003.Log"}) {
        dir.Write(old, "an earlier run's report");
    }
    const std::vector<std::string> others = {"Nodulex-20200101-000000.Log.keep", "linked.txt"};
    for (const std::string& name : others) {
        dir.Write(name, "the operator's");
    }
    // The oldest per-scan log name, held by a link: neither it nor its target goes.
    const std::string link = "Nodulex-19990101-000000.Log";
    ASSERT_EQ(symlink("linked.txt", dir.File(link).c_str()), 0);

    const std::string ns = lan_->Env("SCAN_NS");
    DaemonProcess daemon(ns, dir.path(), {}, {"--keep-logs", "2"},
                         DaemonProcess::ErrorOutput::kApart);
    std::vector<std::string> written;
    for (int scan = 1; scan <= 4; ++scan) {
        SCOPED_TRACE(scan);
        if (scan > 1) {
            // Per-scan log names tell seconds apart: the next scan starts in a later second.
            std::this_thread::sleep_for(1100ms);
            EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
        }
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
        const auto logs = dir.Glob("Nodulex-2*.Log");
        ASSERT_EQ(logs.size(), 2u);
        const std::string newest = logs.back().substr(dir.path().size() + 1);
        ASSERT_TRUE(written.empty() || newest > written.back()) << newest;
        written.push_back(newest);
        if (scan == 1) {
            EXPECT_EQ(logs.front(), dir.File("Nodulex-20200101-000003.Log"));
        } else {
            EXPECT_EQ(logs.front(), dir.File(written[written.size() - 2]));
        }
        const std::string report = dir.Read(newest);
        EXPECT_NE(report.find("IP address       MAC address"), std::string::npos) << report;
        EXPECT_EQ(Request(ns, kTestViewPort, kCommandSee, "see"), report);
    }
    for (const std::string& name : others) {
        EXPECT_EQ(dir.Read(name), "the operator's") << name;
    }
    struct stat info {};
    EXPECT_TRUE(lstat(dir.File(link).c_str(), &info) == 0 && S_ISLNK(info.st_mode));
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    EXPECT_EQ(daemon.Errors(), "");
}

// The names come from a DNS server that answers every query late and out of order, for both
// sections that look names up and over two scans; a name the server cannot carry comes from the
// hosts file. Every row has the name the hosts file alone gives in the other tests.
TEST_F(DaemonScanTest, SlowOutOfOrderDnsAnswersNameEveryRowAsTheHostsFileDoes) {
    const std::string ns = lan_->Env("SCAN_NS");
    std::map<std::string, std::string> names = {{lan_->Env("SCAN_IP"), lan_->Env("SCAN_NAME")}};
    std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
    int asked = 1;  // the scanner's own address, then every host row but the one in hosts
    for (const LanHost& h : lan_->hosts()) {
        if (h.ip == lan_->Env("HTML_NAME_IP")) {
            hosts += h.ip + " " + h.name + "\n";  // no valid DNS name
            continue;
        }
        if (!h.name.empty()) {
            names[h.ip] = h.name;
        }
        asked += h.ip != lan_->Env("ROUTER_IP_B") ? 1 : 0;  // not in the ping range
    }
    SlowDns dns(ns, names);
    ASSERT_TRUE(dns.ok()) << "no DNS server on 127.0.0.1:53 of the scanner";
    WorkDir dir;
    ScanSettings settings = LanSettings();
    settings.NumPing = 1;  // subnet B's three hosts; the unreachable address is not needed
    PrepareDaemonDir(dir, settings);
    dir.Write("hosts", hosts);
    dir.Write("nsswitch.conf", "hosts: files dns\n");
    // Only the daemon's mount namespace sees these files in place of the scanner's own.
    const std::string etc = "/etc/netns/" + ns;
    const std::vector<std::string> launcher = {
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "sh",
        "-c",
        "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" \"$4\" && shift 4 && exec \"$@\"",
        "sh",
        dir.File("hosts"),
        etc + "/hosts",
        dir.File("nsswitch.conf"),
        etc + "/nsswitch.conf"};
    DaemonProcess daemon(ns, dir.path(), launcher);
    std::string expected = ExpectedRows();
    expected.erase(expected.size() - std::strlen(kSeparatorLine));  // the second range's
    for (int scan = 1; scan <= 2; ++scan) {
        if (scan > 1) {
            EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
        }
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
        EXPECT_EQ(Body(Request(ns, kTestViewPort, kCommandSee, "see")), expected)
            << "scan " << scan;
    }
    // Each name was asked once per scan, many at a time, but never more than the daemon's bound.
    EXPECT_EQ(dns.queries(), 2 * asked);
    EXPECT_GT(dns.mostHeld(), 1);
    EXPECT_LE(dns.mostHeld(), kMaxLookupThreads);
}

}  // namespace
}  // namespace nodulex::lan
