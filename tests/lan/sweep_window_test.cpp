// nodulexd with a probe window on the namespace test LAN: the same per-scan logs as the
// one-at-a-time sweeps (silent addresses and an entry an administrator set among them), every
// host at any rate, and the kernel's neighbour cache left as it was: the window talks ARP on a
// packet socket itself.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/address_ranges.h"
#include "common/wire.h"
#include "daemon/icmp_echo.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";
const std::vector<std::string> kOneAtATime = {};  // the default: --window 1
const std::vector<std::string> kWideWindow = {"--window", "256", "--rate", "20000"};
// Long enough for the router's unreachable to come within an address's wait.
constexpr int kPingWait = 4;
constexpr auto kScanLimit = 120s;
// The MAC of the neighbour entry set by hand, for an address where no host answers.
constexpr char kStaticMac[] = "00:50:56:3f:00:fe";

// A permanent neighbour entry on the scanner, as an administrator sets one; removed at the end.
class StaticNeighbour {
  public:
    StaticNeighbour(std::string ns, std::string device, std::string ip, const std::string& mac)
        : ns_(std::move(ns)), device_(std::move(device)), ip_(std::move(ip)) {
        ok_ = TestLan::Shell("ip -n " + ns_ + " neigh replace " + ip_ + " lladdr " + mac +
                             " nud permanent dev " + device_) == 0;
    }
    ~StaticNeighbour() { TestLan::Shell("ip -n " + ns_ + " neigh del " + ip_ + " dev " + device_); }
    StaticNeighbour(const StaticNeighbour&) = delete;
    StaticNeighbour& operator=(const StaticNeighbour&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string ns_, device_, ip_;
    bool ok_ = false;
};

// Sends ICMP from a host namespace to the scanner every 20 ms while it lives, none of which
// answers the sweep's echo request: another program's echo reply, an echo reply with the
// sweep's identifier but another sequence number, and a port unreachable.
class ForeignIcmp {
  public:
    ForeignIcmp(const std::string& ns, const std::string& target) {
        auto reply = BuildEchoRequest();
        reply[0] = 0;  // echo reply
        auto other = reply;
        other[4] = 0x12;  // another identifier
        auto resequenced = reply;
        resequenced[6] = 0x02;  // another sequence number
        std::vector<uint8_t> unreachable = {3, 3, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28};
        unreachable.resize(8 + 28, 0);
        unreachable[8 + 9] = IPPROTO_UDP;
        messages_ = {
            {other.begin(), other.end()}, {resequenced.begin(), resequenced.end()}, unreachable};
        for (auto& m : messages_) {
            m[2] = m[3] = 0;
            const uint16_t sum = InternetChecksum(m);
            m[2] = static_cast<uint8_t>(sum >> 8);
            m[3] = static_cast<uint8_t>(sum & 0xff);
        }
        thread_ = std::thread([this, ns, target] {
            InNamespace(ns, [&] {
                const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = inet_addr(target.c_str());
                while (fd >= 0 && !stop_) {
                    for (const auto& m : messages_) {
                        sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof to);
                        ++sent_;
                    }
                    std::this_thread::sleep_for(20ms);
                }
                if (fd >= 0) {
                    close(fd);
                }
            });
        });
    }
    ~ForeignIcmp() {
        stop_ = true;
        thread_.join();
    }
    ForeignIcmp(const ForeignIcmp&) = delete;
    ForeignIcmp& operator=(const ForeignIcmp&) = delete;
    int sent() const { return sent_; }

  private:
    std::vector<std::vector<uint8_t>> messages_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

class SweepWindowTest : public LanSuite<SweepWindowTest> {
  public:
    static TestLan* MakeLan() {
        auto* lan = new TestLan("nxw" + std::to_string(getpid()));
        // One host behind the router answers no echo request: only the foreign datagrams come
        // from its address.
        if (lan->ok()) {
            TestLan::Shell("ip netns exec " + Quiet(lan) +
                           " sysctl -q -w net.ipv4.icmp_echo_ignore_all=1");
        }
        return lan;
    }

  protected:
    static std::string Quiet(TestLan* lan) { return lan->Env("PREFIX") + "-b3"; }
    static std::string Ns() { return lan_->Env("SCAN_NS"); }

    // The scanner's subnet whole, hosts behind the router with the quiet one and an absent one,
    // and the address the router answers with an unreachable.
    static ScanSettings Settings() {
        ScanSettings s;
        s.NumIPaddr = 1;
        s.AddrInfoIP[0].address = inet_addr(lan_->Env("SCAN_IP").c_str());
        s.AutoLog = 1;
        s.CommonLog = 0;
        s.PingTO = kPingWait;
        EXPECT_TRUE(AddPingRange(s, "10.78.0.10", "10.78.0.13"));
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

    // The rows of the ARP section, with the entry set by hand for `staticIp` when given.
    static std::string ArpRows(const std::string& staticIp = "") {
        std::string rows;
        bool staticDone = staticIp.empty();
        for (const LanHost& h : HostsOf("A")) {  // the router included
            if (!staticDone &&
                ntohl(inet_addr(staticIp.c_str())) < ntohl(inet_addr(h.ip.c_str()))) {
                rows += ReportLine(staticIp, MacText(kStaticMac), "", "");
                staticDone = true;
            }
            rows += ReportLine(h.ip, MacText(h.mac), "", h.name);
        }
        if (!staticDone) {
            rows += ReportLine(staticIp, MacText(kStaticMac), "", "");
        }
        return rows;
    }

    // The highest address of the scanner's subnet where no host is.
    static std::string SilentAddress() {
        const auto hosts = HostsOf("A");
        for (int n = 254; n > 2; --n) {
            const std::string ip = "10.77.0." + std::to_string(n);
            if (std::none_of(hosts.begin(), hosts.end(),
                             [&](const LanHost& h) { return h.ip == ip; })) {
                return ip;
            }
        }
        return "";
    }

    // Every row a scan with Settings() must give, in order.
    static std::string ExpectedRows(const std::string& staticIp = "") {
        std::string rows = ReportLine("127.0.0.1", "", "", "localhost");
        rows += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                           lan_->Env("SCAN_NAME"));
        rows += kSeparatorLine + ArpRows(staticIp) + kSeparatorLine;
        for (const LanHost& h : HostsOf("B")) {
            if (h.ns != Quiet(lan_) && h.ip != lan_->Env("ROUTER_IP_B")) {
                rows += ReportLine(h.ip, "", "", h.name);
            }
        }
        return rows + kSeparatorLine;
    }

    // A per-scan log without its first line, which holds the scan's time.
    static std::string Untimed(const std::string& report) {
        const auto end = report.find("\r\n");
        return end == std::string::npos ? std::string() : report.substr(end + 2);
    }

    static std::string Rows(const std::string& report) {
        const std::string header = "IP address       MAC address   NetBIOS name     Host name\r\n";
        const auto at = report.find(header);
        return at == std::string::npos ? std::string() : report.substr(at + header.size());
    }

    // `scans` scans by a daemon started with `arguments`, the second on "Run"; their per-scan
    // logs in order.
    static std::vector<std::string> Scans(const ScanSettings& settings,
                                          const std::vector<std::string>& arguments, int scans) {
        WorkDir dir;
        PrepareDaemonDir(dir, settings);
        DaemonProcess daemon(Ns(), dir.path(), {}, arguments);
        for (int scan = 1; scan <= scans; ++scan) {
            if (scan > 1) {
                std::this_thread::sleep_for(1s);  // per-scan logs are named by the second
                EXPECT_EQ(Request(Ns(), kTestViewPort, kCommandRun, "run"), "");
            }
            EXPECT_TRUE(daemon.WaitFor("Scan ended\n", scan, kScanLimit)) << daemon.Output();
        }
        EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
        auto logs = dir.Glob("Nodulex-*.Log");
        std::sort(logs.begin(), logs.end());
        std::vector<std::string> reports;
        for (const std::string& log : logs) {
            reports.push_back(dir.Read(log.substr(dir.path().size() + 1)));
        }
        return reports;
    }

    // The addresses of the scanner's subnet that its neighbour cache holds entries for, in
    // any state.
    static std::vector<std::string> NeighbourAddresses() {
        const std::string list =
            TestLan::ShellOutput("ip -n " + Ns() + " -4 neigh show nud all | cut -d' ' -f1");
        std::vector<std::string> addresses;
        std::istringstream in(list);
        for (std::string ip; in >> ip;) {
            if (ip.starts_with("10.77.0.")) {
                addresses.push_back(ip);
            }
        }
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }

    // The scanner's neighbour entries that are neither resolved nor set by hand.
    static std::string UnresolvedNeighbours() {
        const std::string file = "/tmp/nodulex-neigh-" + std::to_string(getpid());
        TestLan::Shell("ip -n " + Ns() + " -4 neigh show nud all >" + file);
        std::string unresolved;
        if (FILE* in = std::fopen(file.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, in) != nullptr) {
                const std::string text = line;
                if (text.find("INCOMPLETE") != std::string::npos ||
                    text.find("FAILED") != std::string::npos ||
                    text.find("lladdr") == std::string::npos) {
                    unresolved += text;
                }
            }
            std::fclose(in);
        }
        std::remove(file.c_str());
        return unresolved;
    }
};

TEST_F(SweepWindowTest, WindowedScansWriteTheLogsOfTheOneAtATimeScansByteForByte) {
    ForeignIcmp foreign(Quiet(lan_), lan_->Env("SCAN_IP"));
    const std::string staticIp = SilentAddress();
    ASSERT_NE(staticIp, "");
    StaticNeighbour entry(Ns(), lan_->Env("SCAN_IF"), staticIp, kStaticMac);
    ASSERT_TRUE(entry.ok());
    const auto oneAtATime = Scans(Settings(), kOneAtATime, 2);
    // What the kernel learnt one at a time goes (the entry set by hand stays), so that the
    // cache shows whom the window asked through it.
    TestLan::Shell("ip -n " + Ns() + " neigh flush dev " + lan_->Env("SCAN_IF"));
    const auto windowed = Scans(Settings(), kWideWindow, 2);
    ASSERT_EQ(oneAtATime.size(), 2u);
    ASSERT_EQ(windowed.size(), 2u);
    for (std::size_t scan = 0; scan < 2; ++scan) {
        EXPECT_EQ(Rows(oneAtATime[scan]), ExpectedRows(staticIp)) << "scan " << scan + 1;
        EXPECT_EQ(Untimed(windowed[scan]), Untimed(oneAtATime[scan])) << "scan " << scan + 1;
    }
    EXPECT_GT(foreign.sent(), 0);
    // The window neither asked nor cleaned through the cache: it holds the entry set by hand
    // and the router's, which the ping sweep's datagrams to the other subnet needed.
    std::vector<std::string> left = {lan_->Env("ROUTER_IP"), staticIp};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(NeighbourAddresses(), left);
    EXPECT_EQ(UnresolvedNeighbours(), "");
}

TEST_F(SweepWindowTest, WindowFindsEveryHostAtALowAndAHighRateAndLeavesNoUnresolvedEntry) {
    ScanSettings settings = Settings();
    settings.NumPing = 0;
    for (const char* rate : {"200", "20000"}) {
        const auto reports = Scans(settings, {"--window", "256", "--rate", rate}, 1);
        ASSERT_EQ(reports.size(), 1u) << rate;
        const std::string own = ReportLine("127.0.0.1", "", "", "localhost") +
                                ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                                           lan_->Env("SCAN_NAME"));
        EXPECT_EQ(Rows(reports[0]), own + kSeparatorLine + ArpRows()) << "rate " << rate;
        EXPECT_EQ(UnresolvedNeighbours(), "") << "rate " << rate;
    }
}

}  // namespace
}  // namespace nodulex::lan
