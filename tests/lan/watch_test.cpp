// The watch between scans (nodulexd --watch) on the test LAN: stations that only announce
// themselves, a DHCP client that names itself, two stations claiming one address, and a flood
// of forged ARP from random MACs. Each over two periods between scans in one daemon's life; the
// scans are asked for by hand (no interval), so nothing but the watch can see the visitors.
// Needs root; skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "daemon/watch/change_batch.h"
#include "daemon/watch/station_table.h"
#include "history/changes_file.h"
#include "lan/history_db.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kScanSeparator[] = "===";
// Appends each file of changes it is given to on-change.txt, then a separator line.
const char kOnChange[] =
    "#!/bin/sh\n"
    "cat \"$1\" >> on-change.txt\n"
    "echo === >> on-change.txt\n";
// How soon a station that spoke is in the history: the watch's record each second, the write.
constexpr auto kKnownWithin = 5s;
constexpr long kMostRssKilobytes = 32 * 1024;
constexpr double kMostFloodedScanRatio = 1.5;

class WatchLanTest : public LanSuite<WatchLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxw" + std::to_string(getpid()), 4); }

  protected:
    static int Ip(const std::string& command) { return TestLan::Shell("ip " + command); }
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, "run"); }

    // A station on the hosts' bridge that the scans never sweep: its own namespace and MAC,
    // and an address outside the swept range when given.
    class Visitor {
      public:
        Visitor(const std::string& port, const std::string& mac, const std::string& address = "")
            : ns_(lan_->Env("PREFIX") + "-" + port), port_(port) {
            const std::string lanNs = lan_->Env("LAN_NS");
            ok_ =
                Ip("netns add " + ns_) == 0 &&
                Ip("-n " + lanNs + " link add name " + port_ +
                   " master brA type veth peer name eth0 netns " + ns_ + " address " + mac) == 0 &&
                Ip("-n " + lanNs + " link set dev " + port_ + " addrgenmode none") == 0 &&
                Ip("-n " + lanNs + " link set dev " + port_ + " up") == 0 &&
                Ip("-n " + ns_ + " link set dev eth0 addrgenmode none") == 0 &&
                Ip("-n " + ns_ + " link set dev eth0 up") == 0 &&
                (address.empty() || Ip("-n " + ns_ + " addr add " + address + "/24 dev eth0") == 0);
        }
        ~Visitor() {
            // Whatever still runs in it (a sender the test gave up on) ends first.
            TestLan::Shell("for p in $(ip netns pids " + ns_ + "); do kill -9 $p; done");
            Ip("-n " + lan_->Env("LAN_NS") + " link del " + port_);
            Ip("netns del " + ns_);
        }
        bool ok() const { return ok_; }
        int Exec(const std::string& command) const {
            return TestLan::Shell("ip netns exec " + ns_ + " " + command);
        }
        std::string ExecOutput(const std::string& command) const {
            return TestLan::ShellOutput("ip netns exec " + ns_ + " " + command);
        }
        // One gratuitous ARP announcement of `address`, and nothing else.
        bool Announce(const std::string& address) const {
            return Exec("arping -q -U -c 1 -I eth0 " + address + " >/dev/null") == 0 ||
                   true;  // arping reports no answer to an announcement as a failure
        }

      private:
        std::string ns_;
        std::string port_;
        bool ok_ = false;
    };

    // Settings: hosts .10 to .13 by ARP, 100 ms a silent address; the visitors are far above.
    static ScanSettings Settings() {
        ScanSettings s = ScannerSubnetSettings(*lan_, 10, 40);
        s.ArpTO = 100;
        return s;
    }

    static void PrepareDir(const WorkDir& dir) {
        PrepareDaemonDir(dir, Settings());
        dir.Write("on-change.sh", kOnChange);
        chmod(dir.File("on-change.sh").c_str(), 0755);
    }
    static std::vector<std::string> DaemonArguments(const WorkDir& dir) {
        return {"--watch", "--site", "lab", "--on-change", dir.File("on-change.sh")};
    }

    // The changes of each run of the on-change program: "kind mac ip".
    static std::vector<std::vector<std::string>> Runs(const std::string& text) {
        std::vector<std::vector<std::string>> runs(1);
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line == kScanSeparator) {
                runs.emplace_back();
                continue;
            }
            const auto change = history::ParseChangeLine(line);
            runs.back().push_back(change ? std::string(history::ChangeKindName(change->kind)) +
                                               " " + change->mac + " " + change->ip
                                         : "unreadable: " + line);
        }
        runs.pop_back();
        return runs;
    }

    // Waits until `ready` holds, at most `timeout`; whether it did.
    static bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    static std::string Ctl(const std::string& db, const std::string& command) {
        return TestLan::ShellOutput(BinDir() + "/nodulexctl " + command + " --database '" + db +
                                    "'");
    }

    // A scan asked for by hand, to its end (the `scan`th of the daemon), and its handing over
    // to the history; how long it took from the request.
    static std::chrono::duration<double> ScanNow(DaemonProcess& daemon, int scan) {
        const auto start = std::chrono::steady_clock::now();
        Run();
        EXPECT_TRUE(daemon.WaitFor("Scan ended\n", scan, 60s)) << daemon.Output();
        return std::chrono::steady_clock::now() - start;
    }

    static long RssKilobytes(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("VmRSS:")) {
                return std::stol(line.substr(6));
            }
        }
        return -1;
    }
};

// In each of two periods between scans a visitor sends one gratuitous ARP announcement and
// nothing else: it is `new` within seconds, and the on-change program runs once for it.
TEST_F(WatchLanTest, StationThatOnlyAnnouncesItselfIsNewWithinSecondsAndToldOnce) {
    WorkDir dir;
    PrepareDir(dir);
    DaemonProcess daemon(Ns(), dir.path(), {}, DaemonArguments(dir),
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string db = dir.File("Nodulex.db");
    ASSERT_TRUE(WaitForScans(db, 1));
    const struct {
        const char* port;
        const char* mac;
        const char* ip;
    } visitors[] = {{"v1", "00:1b:21:4d:00:61", "10.77.0.61"},
                    {"v2", "00:50:56:4d:00:62", "10.77.0.62"}};
    for (int period = 0; period < 2; ++period) {
        const auto& v = visitors[period];
        Visitor visitor(v.port, v.mac, v.ip);
        ASSERT_TRUE(visitor.ok());
        std::this_thread::sleep_for(1500ms);  // the watch has heard on the link a while
        const auto sent = std::chrono::steady_clock::now();
        visitor.Announce(v.ip);
        const std::string mac = MacText(v.mac);
        const std::string expected = "new " + mac + " " + v.ip;
        // The changes of the runs that name the visitor's MAC.
        const auto told = [&] {
            std::vector<std::vector<std::string>> about;
            for (const auto& run : Runs(dir.Read("on-change.txt"))) {
                std::vector<std::string> lines;
                std::copy_if(run.begin(), run.end(), std::back_inserter(lines),
                             [&](const std::string& l) { return l.find(mac) != l.npos; });
                if (!lines.empty()) {
                    about.push_back(lines);
                }
            }
            return about;
        };
        EXPECT_TRUE(WaitUntil([&] { return !told().empty(); }, kKnownWithin))
            << "period " << period << ": " << dir.Read("on-change.txt");
        RecordProperty("known_after_ms_" + std::to_string(period),
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - sent)
                                            .count()));
        // Nothing more comes of the one announcement: the program ran once for it.
        std::this_thread::sleep_for(kWatchChangeRunInterval + 1s);
        EXPECT_EQ(told(), std::vector<std::vector<std::string>>{{expected}})
            << "period " << period << ": " << dir.Read("on-change.txt");
        ScanNow(daemon, 2 + period);
    }
    const std::string hosts = Ctl(db, "hosts --site lab --format json");
    for (const auto& v : visitors) {
        EXPECT_NE(hosts.find(v.mac), std::string::npos) << hosts;
    }
    EXPECT_FALSE(daemon.WaitStatus(0s).has_value());
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    EXPECT_EQ(WithoutNothingToScanLines(daemon.Errors()), "");
}

}  // namespace
}  // namespace nodulex::lan
