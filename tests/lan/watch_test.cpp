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
// AddressSanitizer's shadow memory and quarantine are part of a sanitized daemon's RSS (some
// 300 MB): there the figure is recorded, not held to the bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssIsTheDaemonsOwn = false;
#else
constexpr bool kRssIsTheDaemonsOwn = true;
#endif
constexpr double kMostFloodedScanRatio = 1.5;

class WatchLanTest : public LanSuite<WatchLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxw" + std::to_string(getpid()), 4); }

  protected:
    static int Ip(const std::string& command) { return TestLan::Shell("ip " + command); }
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, "run"); }

    // A station on the hosts' bridge that the scans never sweep: its own namespace and MAC,
    // and an address outside the swept range when given. `port` is "hNN", NN beyond the LAN's
    // hosts, so that lan.sh down removes it too should the test die.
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
    } visitors[] = {{"h61", "00:1b:21:4d:00:61", "10.77.0.61"},
                    {"h62", "00:50:56:4d:00:62", "10.77.0.62"}};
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

namespace nodulex::lan {
namespace {

// In each of two periods a DHCP client that gets no lease (there is no server) broadcasts its
// DISCOVERs with a host name: the history keeps the name with its MAC. Needs the history's
// handling of the names the watch hears.
TEST_F(WatchLanTest, DhcpClientsHostNameIsKeptWithItsMac) {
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
        const char* name;
    } clients[] = {{"h71", "3c:5a:b4:4d:00:71", "phone-anna"},
                   {"h72", "00:03:93:4d:00:72", "phone-bert"}};
    for (int period = 0; period < 2; ++period) {
        const auto& c = clients[period];
        Visitor client(c.port, c.mac);
        ASSERT_TRUE(client.ok());
        std::this_thread::sleep_for(1500ms);
        // Two DISCOVERs a second apart, then it gives up.
        client.Exec(std::string("busybox udhcpc -i eth0 -n -q -t 2 -T 1 -s /bin/true -x "
                                "hostname:") +
                    c.name + " >/dev/null 2>&1");
        // The host's entry in the listing, from its MAC to the end of its object.
        const auto entry = [&] {
            const std::string hosts = Ctl(db, "hosts --site lab --format json");
            const std::size_t at = hosts.find(c.mac);
            return at == std::string::npos ? std::string()
                                           : hosts.substr(at, hosts.find('}', at) - at);
        };
        // Its name as it gave it; its vendor class is busybox's own ("udhcp 1.35.0").
        const std::string name = std::string("\"dhcp_name\": \"") + c.name + "\"";
        EXPECT_TRUE(
            WaitUntil([&] { return entry().find(name) != std::string::npos; }, kKnownWithin))
            << "period " << period << ": " << Ctl(db, "hosts --site lab --format json");
        EXPECT_NE(entry().find("\"vendor_class\": \"udhcp "), std::string::npos) << entry();
        ScanNow(daemon, 2 + period);
    }
    EXPECT_FALSE(daemon.WaitStatus(0s).has_value());
    EXPECT_EQ(WithoutNothingToScanLines(daemon.Errors()), "");
}

// In each of two periods two stations announce one address that nobody else holds: one
// conflict for it.
TEST_F(WatchLanTest, TwoStationsAnnouncingOneAddressAreOneConflict) {
    WorkDir dir;
    PrepareDir(dir);
    DaemonProcess daemon(Ns(), dir.path(), {}, DaemonArguments(dir),
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string db = dir.File("Nodulex.db");
    ASSERT_TRUE(WaitForScans(db, 1));
    const char* addresses[] = {"10.77.0.81", "10.77.0.82"};
    for (int period = 0; period < 2; ++period) {
        const std::string address = addresses[period];
        const std::string n = std::to_string(period);
        Visitor first("h8" + std::to_string(2 * period + 1), "00:e0:4c:4d:0" + n + ":81", address);
        Visitor second("h8" + std::to_string(2 * period + 2), "00:1b:21:4d:0" + n + ":82", address);
        ASSERT_TRUE(first.ok() && second.ok());
        std::this_thread::sleep_for(1500ms);
        first.Announce(address);
        std::this_thread::sleep_for(300ms);
        second.Announce(address);
        const auto conflicts = [&] {
            int count = 0;
            for (const auto& run : Runs(dir.Read("on-change.txt"))) {
                for (const std::string& change : run) {
                    count += change.starts_with("conflict ") && change.ends_with(" " + address);
                }
            }
            return count;
        };
        EXPECT_TRUE(WaitUntil([&] { return conflicts() > 0; }, kKnownWithin))
            << "period " << period << ": " << dir.Read("on-change.txt")
            << Ctl(db, "hosts --site lab --format csv");
        // Each says it again: the conflict goes on, it is not a new one.
        first.Announce(address);
        second.Announce(address);
        std::this_thread::sleep_for(kWatchChangeRunInterval + 1s);
        EXPECT_EQ(conflicts(), 1) << "period " << period << ": " << dir.Read("on-change.txt");
        ScanNow(daemon, 2 + period);
    }
    EXPECT_FALSE(daemon.WaitStatus(0s).has_value());
    EXPECT_EQ(WithoutNothingToScanLines(daemon.Errors()), "");
}

// In each of two periods a host of the LAN that the last scan found gone announces itself:
// it is `back` within seconds.
TEST_F(WatchLanTest, GoneHostThatAnnouncesItselfIsBackWithinSeconds) {
    WorkDir dir;
    PrepareDir(dir);
    std::vector<std::string> arguments = DaemonArguments(dir);
    arguments.insert(arguments.end(), {"--gone-after", "1"});
    DaemonProcess daemon(Ns(), dir.path(), {}, arguments, DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    ASSERT_TRUE(WaitForScans(dir.File("Nodulex.db"), 1));
    const auto told = [&](const std::string& change) {
        for (const auto& run : Runs(dir.Read("on-change.txt"))) {
            if (std::find(run.begin(), run.end(), change) != run.end()) {
                return true;
            }
        }
        return false;
    };
    for (int period = 0; period < 2; ++period) {
        const LanHost& host = lan_->hosts()[static_cast<std::size_t>(period) + 2];  // h1, h2
        const std::string mac = MacText(host.mac);
        ASSERT_EQ(Ip("-n " + host.ns + " link set dev eth0 down"), 0);
        ScanNow(daemon, 2 + period);
        Ip("-n " + host.ns + " link set dev eth0 up");
        ASSERT_TRUE(WaitUntil([&] { return told("gone " + mac + " " + host.ip); }, 10s))
            << "period " << period << ": " << dir.Read("on-change.txt");
        std::this_thread::sleep_for(1500ms);
        TestLan::Shell("ip netns exec " + host.ns + " arping -q -U -c 1 -I eth0 " + host.ip +
                       " >/dev/null");
        EXPECT_TRUE(WaitUntil([&] { return told("back " + mac + " " + host.ip); }, kKnownWithin))
            << "period " << period << ": " << dir.Read("on-change.txt");
    }
    EXPECT_FALSE(daemon.WaitStatus(0s).has_value());
    EXPECT_EQ(WithoutNothingToScanLines(daemon.Errors()), "");
}

// A 30 s flood of forged announcements from more random MACs than the watch keeps, between
// two scans, twice: the daemon stays small, the scan after it takes about as long as a quiet
// one, and the history log tells once per flood that stations were dropped.
TEST_F(WatchLanTest, ForgedArpFloodCostsBoundedMemoryAndNeverSlowsTheNextScan) {
    constexpr auto kFlood = 30s;
    constexpr int kDistinctMacs = 2 * static_cast<int>(kMaxWatchStations);
    WorkDir dir;
    PrepareDir(dir);
    DaemonProcess daemon(Ns(), dir.path(), {}, DaemonArguments(dir),
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    ASSERT_TRUE(WaitForScans(dir.File("Nodulex.db"), 1));
    Visitor flooder("h91", "00:00:0c:4d:00:91");
    ASSERT_TRUE(flooder.ok());
    int scans = 1;
    for (int period = 0; period < 2; ++period) {
        const double quiet = ScanNow(daemon, ++scans).count();
        std::atomic<bool> flooding{true};
        std::string sent;
        std::thread sender([&] {
            sent = flooder.ExecOutput("python3 " + SourceDir() + "/tests/lan/watch_flood.py eth0 " +
                                      std::to_string(kFlood.count()) + " " +
                                      std::to_string(kDistinctMacs));
            flooding = false;
        });
        long mostRss = 0;
        while (flooding) {
            mostRss = std::max(mostRss, RssKilobytes(daemon.pid()));
            std::this_thread::sleep_for(200ms);
        }
        sender.join();
        const double flooded = ScanNow(daemon, ++scans).count();
        mostRss = std::max(mostRss, RssKilobytes(daemon.pid()));
        const long frames = std::atol(sent.c_str());
        RecordProperty("flood_frames_per_second_" + std::to_string(period),
                       static_cast<int>(frames / kFlood.count()));
        RecordProperty("most_rss_kb_" + std::to_string(period), static_cast<int>(mostRss));
        RecordProperty("flooded_to_quiet_scan_permille_" + std::to_string(period),
                       static_cast<int>(1000 * flooded / quiet));
        EXPECT_GT(frames, kDistinctMacs) << "the flood did not get going: " << sent;
        EXPECT_GT(mostRss, 0);
        if (kRssIsTheDaemonsOwn) {
            EXPECT_LT(mostRss, kMostRssKilobytes) << "period " << period;
        }
        EXPECT_LE(flooded, kMostFloodedScanRatio * quiet)
            << "period " << period << ": quiet " << quiet << " s, after the flood " << flooded
            << " s";
    }
    std::string log = dir.Read("Nodulex-history.log");
    int told = 0;
    for (std::size_t at = 0; (at = log.find("stations since the last scan", at)) != log.npos;
         ++at) {
        ++told;
    }
    EXPECT_EQ(told, 2) << log;
    EXPECT_FALSE(daemon.WaitStatus(0s).has_value());
    EXPECT_EQ(WithoutNothingToScanLines(daemon.Errors()), "");
}

}  // namespace
}  // namespace nodulex::lan
