// A flood of silent connections on the view port of a nodulexd that may open no more than 1024
// descriptors: the daemon keeps a bounded number of connection threads, and its scans write
// every file and run every probe meanwhile. Also the raise of the descriptor limit at start.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/address_ranges.h"
#include "common/limits.h"
#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";
constexpr char kColumnHeader[] = "IP address       MAC address   NetBIOS name     Host name\r\n";
// The daemon's threads besides its view-port connection threads: main, scan, both ports, the
// refusal guard, the history's writer and its stop watcher, the scan's reverse look-ups and the
// configuration port's connections (the flood test sends a Put and a Get); and room for
// connection threads that have given their place back but not yet ended: on a machine busy
// with the rest of the suite some dozens wait to be scheduled for their last steps (58 seen).
// Without the cap the daemon went past a thousand.
constexpr int kOtherDaemonThreads = 7 + kMaxLookupThreads + kMaxConfigConnections;
constexpr int kEndingThreads = 96;

// A line of /proc/PID/FILE that starts with `key`, without the key.
std::string ProcLine(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) {
            return line.substr(key.size());
        }
    }
    return {};
}

int ThreadCount(pid_t pid) {
    const std::string count = ProcLine(pid, "status", "Threads:");
    return count.empty() ? -1 : std::stoi(count);
}

// The soft and hard limit on open files of process `pid`, as "SOFT HARD".
std::string OpenFileLimits(pid_t pid) {
    std::istringstream words(ProcLine(pid, "limits", "Max open files"));
    std::string soft;
    std::string hard;
    words >> soft >> hard;
    return soft + " " + hard;
}

// Runs the daemon's command with a soft and a hard limit on open descriptors.
std::vector<std::string> DescriptorLimitLauncher(int soft, int hard) {
    return {"prlimit", "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--"};
}

// Lets this process hold `count` descriptors more than it holds now.
bool RoomForDescriptors(rlim_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    const rlim_t wanted = count + 1024;
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    limit.rlim_cur = wanted;
    limit.rlim_max = std::max(limit.rlim_max, wanted);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Silent clients from inside `ns`: keeps `count` connections to 127.0.0.1:port open, sending
// nothing, and makes each that the daemon closes anew, at most kReconnectsPerRound every kRound
// (5000 a second, so that connections the daemon drops are made anew long before it drops the
// next ones). Each is
// reset when closed, so no connection lingers in TIME_WAIT. Ends on Stop() or after `most`.
class SilentFlood {
  public:
    static constexpr auto kRound = 100ms;
    static constexpr int kReconnectsPerRound = 500;

    SilentFlood(std::string ns, uint16_t port, int count, std::chrono::seconds most)
        : thread_([this, ns = std::move(ns), port, count, most] {
              InNamespace(ns, [&] { Flood(port, count, most); });
          }) {}
    ~SilentFlood() { Stop(); }
    SilentFlood(const SilentFlood&) = delete;
    SilentFlood& operator=(const SilentFlood&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int made() const { return made_; }

  private:
    static int Connect(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const linger reset{1, 0};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 &&
            (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
             (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
              errno != EINPROGRESS))) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Flood(uint16_t port, int count, std::chrono::seconds most) {
        const auto end = std::chrono::steady_clock::now() + most;
        std::vector<pollfd> clients(static_cast<std::size_t>(count), pollfd{-1, POLLIN, 0});
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            const auto round = std::chrono::steady_clock::now();
            int made = 0;
            for (pollfd& client : clients) {
                if (client.fd < 0 && made < kReconnectsPerRound) {
                    client.fd = Connect(port);
                    ++made;
                    made_ += client.fd >= 0 ? 1 : 0;
                }
            }
            poll(clients.data(), clients.size(), 0);
            for (pollfd& client : clients) {
                if (client.fd >= 0 && (client.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    close(client.fd);
                    client.fd = -1;
                }
            }
            std::this_thread::sleep_until(round + kRound);
        }
        for (const pollfd& client : clients) {
            if (client.fd >= 0) {
                close(client.fd);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> made_{0};
    std::thread thread_;
};

// The highest thread count of `pid` while it runs, read every few milliseconds.
class ThreadWatch {
  public:
    explicit ThreadWatch(pid_t pid)
        : thread_([this, pid] {
              while (!stop_) {
                  most_ = std::max(most_.load(), ThreadCount(pid));
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~ThreadWatch() { Stop(); }
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;
    int Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return most_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> most_{0};
    std::thread thread_;
};

class FloodTest : public LanSuite<FloodTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxl" + std::to_string(getpid()), 3); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static std::string See() { return Request(Ns(), kTestViewPort, kCommandSee, "see"); }
    static std::string Get() { return Request(Ns(), kTestConfigPort, kCommandGet, "get"); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, "run"); }

    static std::vector<LanHost> Hosts() {
        std::vector<LanHost> hosts;
        for (const LanHost& h : lan_->hosts()) {
            const uint32_t octet = ntohl(inet_addr(h.ip.c_str())) & 0xff;
            if (h.subnet == "A" && octet >= 10 && octet <= 12) {
                hosts.push_back(h);
            }
        }
        std::sort(hosts.begin(), hosts.end(), [](const LanHost& a, const LanHost& b) {
            return ntohl(inet_addr(a.ip.c_str())) < ntohl(inet_addr(b.ip.c_str()));
        });
        return hosts;
    }

    // Hosts .10 to .12 by ARP; then a ping range of two silent addresses that keeps the scan
    // going for some seconds, so that a flood started with the scan is in full force when the
    // second range, the same hosts, is swept and the files are written. Every file is on.
    static ScanSettings FloodedScanSettings(uint32_t tcpBeuiTO) {
        ScanSettings s = ScannerSubnetSettings(*lan_, 10, 12);
        s.ArpTO = 3;
        s.PingTO = 2;
        EXPECT_TRUE(AddPingRange(s, "10.77.0.200", "10.77.0.201"));
        EXPECT_TRUE(AddPingRange(s, "10.77.0.10", "10.77.0.12"));
        s.AutoLog = 1;
        s.CommonLog = 1;
        s.CreateHTML = 1;
        s.AutoSave = 1;
        s.TcpBeuiTO = tcpBeuiTO;
        return s;
    }

    // The text report of a scan with FloodedScanSettings, its time replaced.
    static std::string FloodedScanReport() {
        std::string report =
            std::string(kProgramTitle) + " " + kTimeStandIn +
            "\r\nNetwork(s) - 10.77.0.0 10.77.0.200-10.77.0.201 10.77.0.10-10.77.0.12\r\n" +
            kColumnHeader;
        report += ReportLine("127.0.0.1", "", "", "localhost");
        report += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                             lan_->Env("SCAN_NAME"));
        report += kSeparatorLine;
        for (const LanHost& h : Hosts()) {
            report += ReportLine(h.ip, MacText(h.mac), "", h.name);
        }
        report += kSeparatorLine;  // the silent range
        report += kSeparatorLine;
        for (const LanHost& h : Hosts()) {
            report += ReportLine(h.ip, "", "", h.name);
        }
        return report;
    }

    static std::vector<std::string> PerScanLogs(const std::string& folder) {
        std::vector<std::string> names;
        glob_t found{};
        if (glob((folder + "/Nodulex-*.Log").c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                names.push_back(found.gl_pathv[i]);
            }
        }
        globfree(&found);
        return names;
    }

    static uint32_t TcpBeuiTOOf(const WorkDir& dir, const std::string& profile) {
        dir.Write("got.cfg", profile);
        ScanSettings got;
        got.TcpBeuiTO = 0;
        LoadSettings(dir.File("got.cfg"), got);
        return got.TcpBeuiTO;
    }
};

// Two scans, each met by a flood of thousands of silent connections from the moment it starts,
// with the daemon held to 1024 descriptors (soft and hard, so that raising cannot help). The
// daemon serves at most kMaxViewConnections of them at once and closes the others at once;
// meanwhile the scan sweeps its ping ranges and writes its per-scan log, the common log and the
// HTML and text files whole, and the configuration port takes a "Put" and answers a "Get".
// After the flood "See" sends the scan's log.
TEST_F(FloodTest, SilentFloodOnTheViewPortLeavesScansAndTheConfigurationPortWhole) {
    constexpr int kDescriptors = 1024;
    constexpr int kFloodConnections = 3000;
    constexpr auto kMostFlood = 30s;
    ASSERT_TRUE(RoomForDescriptors(kFloodConnections));
    WorkDir dir;
    PrepareDaemonDir(dir, FloodedScanSettings(20));
    WorkDir client;
    ASSERT_TRUE(SaveSettings(client.File("put.cfg"), FloodedScanSettings(40)));
    DaemonProcess daemon(Ns(), dir.path(), DescriptorLimitLauncher(kDescriptors, kDescriptors), {},
                         DaemonProcess::ErrorOutput::kApart);
    // The first scan starts with the daemon; the flood starts as soon as the view port is up.
    ASSERT_TRUE(daemon.WaitFor("Successful bind to NodulexV port\n", 1, 10s)) << daemon.Output();
    ASSERT_EQ(OpenFileLimits(daemon.pid()), "1024 1024");
    const std::string report = FloodedScanReport();
    ThreadWatch threads(daemon.pid());
    int made = 0;
    for (int scan = 1; scan <= 2; ++scan) {
        if (scan == 2) {
            std::this_thread::sleep_for(1100ms);  // the next per-scan log gets a name of its own
            Run();
        }
        SilentFlood flood(Ns(), kTestViewPort, kFloodConnections, kMostFlood);
        if (scan == 1) {
            // Both configuration requests are made while the flood holds the view port.
            std::this_thread::sleep_for(1500ms);
            EXPECT_GE(flood.made(), kFloodConnections) << "the flood did not build up";
            EXPECT_TRUE(Put(Ns(), kTestConfigPort, "put", client.File("put.cfg")));
            EXPECT_EQ(TcpBeuiTOOf(client, Get()), 40u) << "the configuration port was starved";
        }
        EXPECT_TRUE(daemon.WaitFor("Scan ended\n", scan, 30s)) << daemon.Output();
        flood.Stop();
        made += flood.made();

        const auto logs = PerScanLogs(dir.path());
        ASSERT_EQ(logs.size(), static_cast<std::size_t>(scan)) << daemon.Errors();
        EXPECT_EQ(WithoutTimes(ReadPath(logs.back())), report) << "scan " << scan;
        EXPECT_EQ(WithoutTimes(dir.Read("Nodulex.txt")), report) << "scan " << scan;
        const std::string html = dir.Read("Nodulex.htm");
        EXPECT_TRUE(html.ends_with("</html>\r\n")) << "scan " << scan << ": " << html;
        for (const LanHost& h : Hosts()) {
            EXPECT_NE(html.find(h.ip), std::string::npos) << "scan " << scan << ": " << html;
        }
        EXPECT_EQ(WithoutTimes(dir.Read("Nodulex.Log")),
                  [&] {
                      std::string reports;
                      for (int i = 0; i < scan; ++i) {
                          reports += report;
                      }
                      return reports;
                  }())
            << "scan " << scan;
        // Once the flood has gone, "See" sends this scan's log.
        EXPECT_EQ(See(), ReadPath(logs.back())) << "scan " << scan;
    }
    const int mostThreads = threads.Stop();
    RecordProperty("most_daemon_threads", mostThreads);
    RecordProperty("flood_connections", made);
    EXPECT_GT(made, 2 * kFloodConnections);
    EXPECT_GT(mostThreads, 0);
    EXPECT_LE(mostThreads, kMaxViewConnections + kOtherDaemonThreads + kEndingThreads);

    EXPECT_FALSE(daemon.WaitStatus(0s).has_value()) << daemon.Output();
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    // What the operator is told: that the view port turned connections away, and nothing else.
    std::istringstream errors(daemon.Errors());
    int full = 0;
    for (std::string line; std::getline(errors, line);) {
        EXPECT_TRUE(line.starts_with("nodulexd: view port full: ")) << line;
        ++full;
    }
    EXPECT_GE(full, 1) << daemon.Errors();
}

// At start the daemon raises its soft limit on open descriptors to the hard limit; the
// post-scan script and the commands it runs get the soft limit the daemon was started with,
// for programs that cannot work with more (select() takes descriptors below 1024 only).
TEST_F(FloodTest, SoftDescriptorLimitIsRaisedToTheHardLimitButNotForTheScript) {
    WorkDir dir;
    ScanSettings settings;
    settings.AutoLog = 1;
    PrepareDaemonDir(dir, settings);
    dir.Write("NodulexP.cmd",
              "/* the descriptor limit of the script's commands */\n"
              "address system 'ulimit -Sn > script-limit.txt'\n");
    DaemonProcess daemon(Ns(), dir.path(), DescriptorLimitLauncher(1024, 4096), {},
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output();
    EXPECT_EQ(OpenFileLimits(daemon.pid()), "4096 4096");
    EXPECT_EQ(dir.Read("script-limit.txt"), "1024\n");
    EXPECT_EQ(WithoutNothingToScanLines(daemon.Errors()), "");
}

}  // namespace
}  // namespace nodulex::lan
