// What the history makes of the ARP answers of real scans on the test LAN: two hosts answering
// for one address, an address that flips between two hosts, and sweeps that could not look (the
// scanner's link down, without carrier, without its address). Each over several scans in one
// daemon's life; arpwatch, beside the daemon, witnesses the answers. Needs root; skipped
// otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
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

constexpr int kGoneAfter = 2;
// More scans than --gone-after: a host missed that often would be gone.
constexpr int kScansAway = kGoneAfter + 1;
constexpr char kTwinMac[] = "00:e0:4c:4d:00:5a";  // a Realtek prefix, as the LAN's hosts have
constexpr char kTwinPort[] = "h90";               // its bridge port, beside the hosts' h1, h2...
constexpr std::size_t kLogTimeLength = 20;        // "dd/mm/yyyy hh:mm:ss " before each log line

class AnswersLanTest : public LanSuite<AnswersLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxa" + std::to_string(getpid()), 6); }

  protected:
    static int Ip(const std::string& command) { return TestLan::Shell("ip " + command); }
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static std::string LanNs() { return lan_->Env("LAN_NS"); }
    static const LanHost& Host(int k) { return lan_->hosts()[static_cast<std::size_t>(k) + 1]; }

    // A second machine on the hosts' bridge, with its own MAC and, when given, an address.
    class Twin {
      public:
        explicit Twin(const std::string& address) : ns_(lan_->Env("PREFIX") + "-" + kTwinPort) {
            const std::string lanNs = LanNs();
            ok_ = Ip("netns add " + ns_) == 0 &&
                  Ip("-n " + lanNs + " link add name " + kTwinPort +
                     " master brA type veth peer name eth0 netns " + ns_ + " address " +
                     kTwinMac) == 0 &&
                  Ip("-n " + lanNs + " link set dev " + kTwinPort + " addrgenmode none") == 0 &&
                  Ip("-n " + lanNs + " link set dev " + kTwinPort + " up") == 0 &&
                  Ip("-n " + ns_ + " link set dev eth0 addrgenmode none") == 0 &&
                  Ip("-n " + ns_ + " link set dev eth0 up") == 0 &&
                  (address.empty() || Hold(address));
        }
        ~Twin() {
            Ip("-n " + LanNs() + " link del " + kTwinPort);
            Ip("netns del " + ns_);
        }
        bool ok() const { return ok_; }
        bool Hold(const std::string& address) const {
            return Ip("-n " + ns_ + " addr add " + address + "/24 dev eth0") == 0;
        }
        bool Release(const std::string& address) const {
            return Ip("-n " + ns_ + " addr del " + address + "/24 dev eth0") == 0;
        }

      private:
        std::string ns_;
        bool ok_ = false;
    };

    // arpwatch in the scanner's namespace on its interface, with a data file of its own; ended
    // (and so its data file written) by Stop or at the end.
    class Arpwatch {
      public:
        explicit Arpwatch(const WorkDir& dir) : data_(dir.File("arp.dat")) {
            dir.Write("arp.dat", "");
            const std::string pid = TestLan::ShellOutput(
                "ip netns exec " + Ns() + " arpwatch -d -i eth0 -f " + data_ + " >" +
                dir.File("arpwatch.out") + " 2>&1 </dev/null & echo $!");
            pid_ = std::atoi(pid.c_str());
            std::this_thread::sleep_for(500ms);  // its capture is open
        }
        ~Arpwatch() { Stop(); }
        // The lines "mac ip ..." of its data file once it has ended.
        std::vector<std::string> Stop() {
            if (pid_ > 0) {
                kill(pid_, SIGTERM);
                for (int i = 0; i < 100 && kill(pid_, 0) == 0; ++i) {
                    std::this_thread::sleep_for(50ms);
                }
                pid_ = -1;
            }
            return Lines(ReadPath(data_));
        }

      private:
        std::string data_;
        pid_t pid_ = -1;
    };

    // Runs the daemon with a history in `dir`; Scan(n) waits for its n-th scan (asking for it
    // after the first) and for the database to hold it.
    class Daemon {
      public:
        explicit Daemon(const WorkDir& dir, const std::vector<std::string>& more = {}) : dir_(dir) {
            ScanSettings settings = ScannerSubnetSettings(*lan_, 10, 40);
            settings.ArpTO = 6;
            settings.AutoLog = 1;
            settings.CommonLog = 0;
            PrepareDaemonDir(dir, settings);
            std::vector<std::string> arguments = {"--gone-after", std::to_string(kGoneAfter),
                                                  "--site", "lab"};
            arguments.insert(arguments.end(), more.begin(), more.end());
            process_.emplace(Ns(), dir.path(), std::vector<std::string>{}, arguments,
                             DaemonProcess::ErrorOutput::kApart);
        }
        bool Scan() {
            ++scans_;
            if (scans_ > 1) {
                Request(Ns(), kTestViewPort, kCommandRun, "run");
            }
            return process_->WaitFor("Scan ended\n", scans_, 60s) && WaitForScans(Db(), scans_);
        }
        std::string Db() const { return dir_.File("Nodulex.db"); }
        // How many changes of `kind` the history holds, where `where` (SQL) holds.
        int Changes(const std::string& kind, const std::string& where = "1 = 1") const {
            return std::stoi(
                Sql(Db(), "SELECT COUNT(*) FROM changes WHERE kind = '" + kind + "' AND " + where));
        }
        std::string AllChanges() const {
            return Sql(Db(),
                       "SELECT group_concat(scan_id || ' ' || kind || ' ' || ip || ' ' || mac, "
                       "'; ') FROM changes");
        }
        // What each scan could not look at, in order, "|" between scans.
        std::string Unlooked() const {
            return Sql(Db(),
                       "SELECT group_concat(unlooked, '|') FROM (SELECT unlooked FROM scans "
                       "ORDER BY id)");
        }
        // The history log's lines without their times.
        std::vector<std::string> LogLines() const {
            std::vector<std::string> lines;
            for (const std::string& line : Lines(dir_.Read("Nodulex-history.log"))) {
                lines.push_back(line.size() > kLogTimeLength ? line.substr(kLogTimeLength) : line);
            }
            return lines;
        }
        DaemonProcess& process() { return *process_; }

      private:
        const WorkDir& dir_;
        std::optional<DaemonProcess> process_;
        int scans_ = 0;
    };

    // Waits until the scanner's interface is up with its carrier: the kernel settles a link's
    // operational state a moment after the change.
    static bool LinkUp(const std::string& link) {
        for (int i = 0; i < 100; ++i) {
            const std::string shown =
                TestLan::ShellOutput("ip -n " + Ns() + " link show dev " + link);
            if (shown.find("LOWER_UP") != std::string::npos &&
                shown.find(" state UP ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    static std::string IpIs(const std::string& ip) { return "ip = '" + ip + "'"; }
    static std::string MacIs(const std::string& colons) {
        return "mac = '" + MacText(colons) + "'";
    }
};

// The owner and a second machine both answer for the owner's address at every scan: the report
// keeps its one row, the history one conflict for the whole episode (and one more when the
// second machine comes back after it left), both machines as hosts and neither gone while it
// answers.
TEST_F(AnswersLanTest, TwoHostsAnsweringForOneAddressAreOneConflictAndNeitherIsGone) {
    const LanHost& owner = Host(1);
    WorkDir dir;
    std::optional<Twin> twin(std::in_place, owner.ip);
    ASSERT_TRUE(twin->ok());
    Arpwatch arpwatch(dir);
    Daemon daemon(dir);
    const std::string row = ReportLine(owner.ip, MacText(owner.mac), "", owner.name);
    const std::string twinRow = ReportLine(owner.ip, MacText(kTwinMac), "", owner.name);
    for (int scan = 1; scan <= kScansAway + 1; ++scan) {
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
        // The result as "See" serves it, the scan's log byte for byte.
        const std::string result = Request(Ns(), kTestViewPort, kCommandSee, "see");
        const bool one = result.find(row) != std::string::npos;
        const bool other = result.find(twinRow) != std::string::npos;
        EXPECT_TRUE(one != other) << "one row for the address, with one of its MACs: " << result;
    }
    EXPECT_EQ(
        daemon.Changes("conflict", IpIs(owner.ip) + " AND answers LIKE '%" + MacText(owner.mac) +
                                       "%' AND answers LIKE '%" + MacText(kTwinMac) + "%'"),
        1)
        << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("mac-changed", IpIs(owner.ip)), 0) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("gone"), 0) << daemon.AllChanges();
    EXPECT_EQ(Sql(daemon.Db(), "SELECT COUNT(*) FROM hosts WHERE gone = 0 AND (" +
                                   MacIs(owner.mac) + " OR " + MacIs(kTwinMac) + ")"),
              "2");

    // The second machine leaves: it is gone in time, the owner stays.
    twin.reset();
    for (int scan = 0; scan < kScansAway; ++scan) {
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    }
    EXPECT_EQ(daemon.Changes("gone", MacIs(kTwinMac)), 1) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("gone", MacIs(owner.mac)), 0) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("conflict"), 1) << daemon.AllChanges();

    // It comes back: a second episode, with a conflict of its own.
    twin.emplace(owner.ip);
    ASSERT_TRUE(twin->ok());
    for (int scan = 0; scan < kGoneAfter; ++scan) {
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    }
    EXPECT_EQ(daemon.Changes("conflict", IpIs(owner.ip)), 2) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("back", MacIs(kTwinMac)), 1) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("gone", MacIs(owner.mac)), 0) << daemon.AllChanges();
    EXPECT_EQ(daemon.process().Errors(), "");

    // arpwatch saw both machines answer for the address too.
    const auto stations = arpwatch.Stop();
    int witnessed = 0;
    for (const std::string& line : stations) {
        for (const char* mac : {owner.mac.c_str(), kTwinMac}) {
            witnessed += line.starts_with(std::string(mac) + "\t" + owner.ip + "\t") ? 1 : 0;
        }
    }
    EXPECT_EQ(witnessed, 2) << ReadPath(dir.File("arp.dat"));
}

// The same with many addresses in flight: the capture hears both answers in the window's sweep.
TEST_F(AnswersLanTest, TwoHostsAnsweringForOneAddressAreHeardWithAProbeWindowToo) {
    const LanHost& owner = Host(3);
    WorkDir dir;
    Twin twin(owner.ip);
    ASSERT_TRUE(twin.ok());
    Daemon daemon(dir, {"--window", "32"});
    for (int scan = 0; scan < kScansAway; ++scan) {
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    }
    EXPECT_EQ(daemon.Changes("conflict", IpIs(owner.ip)), 1) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("conflict"), 1) << daemon.AllChanges();
    EXPECT_EQ(Sql(daemon.Db(),
                  "SELECT COUNT(*) FROM hosts WHERE gone = 0 AND missed_scans = 0 "
                  "AND (" +
                      MacIs(owner.mac) + " OR " + MacIs(kTwinMac) + ")"),
              "2");
    EXPECT_EQ(daemon.process().Errors(), "");
}

// The address moves from one machine to another and back at every scan (arpwatch's flip flop):
// one conflict for the episode, not a changed MAC at every scan.
TEST_F(AnswersLanTest, AnAddressThatFlipsBetweenTwoHostsIsOneConflictNotAMacChangeEachScan) {
    const LanHost& owner = Host(2);
    WorkDir dir;
    Twin twin("");
    ASSERT_TRUE(twin.ok());
    struct PutBack {
        std::string ns, ip;
        ~PutBack() { TestLan::Shell("ip -n " + ns + " addr replace " + ip + "/24 dev eth0"); }
    } putBack{owner.ns, owner.ip};
    Daemon daemon(dir);
    ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    for (int scan = 2; scan <= 4; ++scan) {
        const bool twinHolds = scan % 2 == 0;
        ASSERT_EQ(Ip("-n " + owner.ns + " addr " + (twinHolds ? "del " : "add ") + owner.ip +
                     "/24 dev eth0"),
                  0);
        ASSERT_TRUE(twinHolds ? twin.Hold(owner.ip) : twin.Release(owner.ip));
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
        EXPECT_EQ(Sql(daemon.Db(),
                      "SELECT COUNT(*) FROM scan_rows r JOIN sightings s ON s.id = "
                      "r.sighting_id WHERE r.scan_id = " +
                          std::to_string(scan) + " AND s." + IpIs(owner.ip) + " AND s." +
                          MacIs(twinHolds ? kTwinMac : owner.mac)),
                  "1")
            << "scan " << scan << " found the address at its holder";
    }
    EXPECT_EQ(daemon.Changes("conflict", IpIs(owner.ip)), 1) << daemon.AllChanges();
    // The first move cannot be told from a changed MAC yet.
    EXPECT_EQ(daemon.Changes("mac-changed", IpIs(owner.ip)), 1) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("gone"), 0) << daemon.AllChanges();
}

// The scanner's own link goes down, then loses its carrier, each for more scans than
// --gone-after: those scans could not look, so no host is gone and none comes back.
TEST_F(AnswersLanTest, TheScannersLinkDownOrWithoutCarrierMakesNoHostGoneAndNoneBack) {
    WorkDir dir;
    const std::string scanIf = lan_->Env("SCAN_IF");
    const std::string route = lan_->Env("SUBNET_B") + " via " + lan_->Env("ROUTER_IP");
    struct PutBack {
        std::string undo;
        ~PutBack() { TestLan::Shell(undo); }
    } putBack{"ip -n " + Ns() + " link set dev " + scanIf + " up; ip -n " + LanNs() +
              " link set dev scan up; ip -n " + Ns() + " route replace " + route};
    Daemon daemon(dir);
    ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    const int first = daemon.Changes("new");
    for (const std::string& cut : {"-n " + Ns() + " link set dev " + scanIf + " down",
                                   "-n " + LanNs() + " link set dev scan down"}) {
        ASSERT_EQ(Ip(cut), 0);
        for (int scan = 0; scan < kScansAway; ++scan) {
            ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
        }
        TestLan::Shell(putBack.undo);
        ASSERT_TRUE(LinkUp(scanIf));
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    }
    EXPECT_EQ(daemon.Changes("gone"), 0) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("back"), 0) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("new"), first) << daemon.AllChanges();
    const std::string down = scanIf + ": interface down";
    const std::string noCarrier = scanIf + ": no carrier";
    EXPECT_EQ(daemon.Unlooked(), "|" + down + "|" + down + "|" + down + "||" + noCarrier + "|" +
                                     noCarrier + "|" + noCarrier + "|");
    const std::string notMissed = "): its hosts are not counted as missed";
    const std::string again = scanIf + " looks again: its hosts are counted as usual";
    EXPECT_EQ(daemon.LogLines(), (std::vector<std::string>{
                                     scanIf + " could not look (interface down" + notMissed, again,
                                     scanIf + " could not look (no carrier" + notMissed, again}));
    // nodulexctl lists them so, beside the running daemon.
    int status = -1;
    const std::string listed = TestLan::ShellOutput(
        BinDir() + "/nodulexctl scans --since 1d --format csv --database '" + daemon.Db() + "'",
        &status);
    EXPECT_EQ(status, 0) << listed;
    int marked = 0;
    for (const std::string& line : Lines(listed)) {
        const bool mark = line.find("," + down + ",") != std::string::npos ||
                          line.find("," + noCarrier + ",") != std::string::npos;
        marked += mark ? 1 : 0;
    }
    EXPECT_EQ(marked, 2 * kScansAway) << listed;
    EXPECT_EQ(daemon.process().Errors(), "");
}

// The scanner's interface loses its address for more scans than --gone-after, and gets it back:
// no host of its subnet is gone or back. (The scanner's own row, with the address, does leave
// and come back: that is what happened to the machine.)
TEST_F(AnswersLanTest, AnInterfaceWhoseAddressIsRemovedMakesNoHostGoneAndNoneBack) {
    WorkDir dir;
    const std::string address = lan_->Env("SCAN_IP") + "/24 dev " + lan_->Env("SCAN_IF");
    const std::string route = lan_->Env("SUBNET_B") + " via " + lan_->Env("ROUTER_IP");
    struct PutBack {
        std::string undo;
        ~PutBack() { TestLan::Shell(undo); }
    } putBack{"ip -n " + Ns() + " addr replace " + address + "; ip -n " + Ns() + " route replace " +
              route};
    Daemon daemon(dir);
    ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    ASSERT_EQ(Ip("-n " + Ns() + " addr del " + address), 0);
    for (int scan = 0; scan < kScansAway; ++scan) {
        ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    }
    TestLan::Shell(putBack.undo);
    ASSERT_TRUE(daemon.Scan()) << daemon.process().Output();
    const std::string lanHosts = "NOT " + MacIs(lan_->Env("SCAN_MAC"));
    EXPECT_EQ(daemon.Changes("gone", lanHosts), 0) << daemon.AllChanges();
    EXPECT_EQ(daemon.Changes("back", lanHosts), 0) << daemon.AllChanges();
    const std::string gone = lan_->Env("SCAN_IF") + ": address gone";
    EXPECT_EQ(daemon.Unlooked(), "|" + gone + "|" + gone + "|" + gone + "|");
    EXPECT_EQ(daemon.LogLines().size(), 2u) << dir.Read("Nodulex-history.log");
    EXPECT_EQ(daemon.process().Errors(), "");
}

}  // namespace
}  // namespace nodulex::lan
