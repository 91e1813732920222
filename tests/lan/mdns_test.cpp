// Multicast DNS names and DNS-SD services on the test LAN, from real avahi-daemon responders in
// the hosts' namespaces: what the scan's exchange learns of each row over two exchanges, that
// forged answers are ignored, and that the per-scan logs are the same with and without it.
// Needs root and avahi-daemon; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/address_ranges.h"
#include "common/wire.h"
#include "daemon/daemon_state.h"
#include "daemon/mdns/mdns_phase.h"
#include "daemon/watch/watch.h"
#include "fakes/fake_platform.h"

#include "lan/history_db.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

// One avahi-daemon (tests/lan/mdns_responder.sh) in a host's namespace, ended by its PID.
class Responder {
  public:
    Responder(const LanHost& host, const std::string& hostName,
              const std::vector<std::string>& services)
        : hostName_(hostName) {
        std::string command = "bash '" + SourceDir() + "/tests/lan/mdns_responder.sh' start " +
                              host.ns + " '" + dir_.path() + "' " + hostName;
        for (const std::string& service : services) {
            command += " '" + service + "'";
        }
        pid_ = std::atoi(TestLan::ShellOutput(command).c_str());
    }
    ~Responder() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        // Gone before the next case asks (it says goodbye first).
        for (int i = 0; i < 50 && kill(pid_, 0) == 0; ++i) {
            std::this_thread::sleep_for(100ms);
        }
    }
    // Waits until it has published its services (avahi probes its names first, about 1 s).
    bool WaitReady(std::size_t services) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = dir_.Read("log");
            std::size_t established = 0;
            for (std::size_t at = log.find("successfully established"); at != std::string::npos;
                 at = log.find("successfully established", at + 1)) {
                ++established;
            }
            if (log.find("Server startup complete") != std::string::npos &&
                established >= services) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string Log() const { return dir_.Read("log"); }

  private:
    WorkDir dir_;
    std::string hostName_;
    int pid_ = -1;
};

constexpr char kPrinterType[] = "_ipp._tcp";
constexpr char kPrinterInstance[] = "Office Printer 2F";

class MdnsLanTest : public LanSuite<MdnsLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxd" + std::to_string(getpid()), 9); }

  protected:
    static void SetUpTestSuite() {
        LanSuite<MdnsLanTest>::SetUpTestSuite();
        if (lan_ == nullptr || !lan_->ok() || TestLan::Shell("command -v avahi-daemon") != 0) {
            return;
        }
        // Hosts 3 and 6 have no reverse name, host 1 has one (pc010.nodulex.test).
        responders_.push_back(std::make_unique<Responder>(
            Host(3), "printer-2f",
            std::vector<std::string>{std::string(kPrinterType) + ":631:" + kPrinterInstance,
                                     "_printer._tcp:515:Office Printer 2F"}));
        responders_.push_back(std::make_unique<Responder>(
            Host(6), "nas-h6",
            std::vector<std::string>{"_smb._tcp:445:Files", "_ssh._tcp:22:nas"}));
        responders_.push_back(std::make_unique<Responder>(
            Host(1), "named-h1", std::vector<std::string>{"_ssh._tcp:22:shell of h1"}));
    }
    static void TearDownTestSuite() {
        responders_.clear();
        LanSuite<MdnsLanTest>::TearDownTestSuite();
    }
    void SetUp() override {
        LanSuite<MdnsLanTest>::SetUp();
        if (NotReady()) {
            return;
        }
        if (responders_.empty()) {
            GTEST_SKIP() << "needs avahi-daemon (apt-get install avahi-daemon)";
        }
        const std::size_t services[] = {2, 2, 1};
        for (std::size_t r = 0; r < responders_.size(); ++r) {
            ASSERT_TRUE(responders_[r]->WaitReady(services[r])) << responders_[r]->Log();
        }
    }

    // Host k of subnet A (1-based), after the router's two addresses.
    static const LanHost& Host(int k) { return lan_->hosts()[static_cast<std::size_t>(k) + 1]; }
    static std::string Ns() { return lan_->Env("SCAN_NS"); }

    // One exchange as the scan makes it after the sweep of the scanner's subnet, whose rows
    // are every host of the LAN with its reverse name; what was learnt, by address.
    static std::map<std::string, history::Discovery> Exchange(int times = 1) {
        fakes::FakePlatform fake;
        Platform platform{fake.addresses, fake.neighbours, fake.icmp, fake.resolver,
                          fake.script,    fake.netbios,    fake.arp};  // the machine's clock
        DaemonState state(platform);
        state.mdns.enabled = true;
        HostTable& table = state.scan.hostTable;
        table.AppendSeparator();
        for (const LanHost& host : lan_->hosts()) {
            if (host.subnet == "A") {
                table.AppendRow(host.ip, host.mac, host.name, "");
            }
        }
        std::map<std::string, history::Discovery> found;
        const uint32_t scanner = *ParseDottedAddress(lan_->Env("SCAN_IP"));
        InNamespace(Ns(), [&] {
            for (int t = 0; t < times; ++t) {
                state.scan.discovered.clear();
                AskMulticastDns(state, scanner, 1, table.rowCount());
            }
        });
        for (const auto& [row, discovery] : state.scan.discovered) {
            found[table.Row(row).ip] = discovery;
        }
        return found;
    }

    static inline std::vector<std::unique_ptr<Responder>> responders_;
};

std::vector<std::string> Types(const history::Discovery& discovery) {
    std::vector<std::string> types;
    for (const history::Service& service : discovery.services) {
        types.push_back(service.type);
    }
    std::sort(types.begin(), types.end());
    return types;
}

// Twice in a row, as two scans in one daemon's life ask.
TEST_F(MdnsLanTest, EachResponderGivesItsNameAndServicesAndOtherHostsNothing) {
    for (int exchange = 0; exchange < 2; ++exchange) {
        SCOPED_TRACE("exchange " + std::to_string(exchange + 1));
        const auto found = Exchange();
        ASSERT_EQ(found.size(), 3u);
        const history::Discovery& printer = found.at(Host(3).ip);
        EXPECT_EQ(printer.mdnsName, "printer-2f.local");
        EXPECT_EQ(Types(printer), (std::vector<std::string>{"_ipp._tcp", "_printer._tcp"}));
        EXPECT_EQ(printer.services.size(), 2u);
        EXPECT_NE(std::find(printer.services.begin(), printer.services.end(),
                            history::Service{kPrinterType, kPrinterInstance}),
                  printer.services.end());
        EXPECT_EQ(printer.kind, "printer");
        const history::Discovery& nas = found.at(Host(6).ip);
        EXPECT_EQ(nas.mdnsName, "nas-h6.local");
        EXPECT_EQ(Types(nas), (std::vector<std::string>{"_smb._tcp", "_ssh._tcp"}));
        EXPECT_EQ(nas.kind, "computer") << "a shell beats file sharing";
        // A host with a reverse name is not asked for another, but its services are listed.
        const history::Discovery& named = found.at(Host(1).ip);
        EXPECT_EQ(named.mdnsName, "");
        EXPECT_EQ(named.services, (std::vector<history::Service>{{"_ssh._tcp", "shell of h1"}}));
    }
}

// A host that answers every query with names for an address nobody asked about and for an
// asked address not its own.
TEST_F(MdnsLanTest, ForgedAnswersAreIgnored) {
    const LanHost& forger = Host(4);   // named, no responder
    const LanHost& claimed = Host(9);  // unnamed, no responder: asked for
    WorkDir dir;
    const std::string started =
        TestLan::ShellOutput("ip netns exec " + forger.ns + " python3 '" + SourceDir() +
                             "/tests/lan/mdns_forger.py' 10.77.0.200 " + claimed.ip + " '" +
                             dir.File("count") + "' >/dev/null 2>&1 & echo $!");
    const int pid = std::atoi(started.c_str());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(500ms);  // it listens
    const auto found = Exchange(2);
    kill(pid, SIGTERM);
    EXPECT_GE(std::atoi(dir.Read("count").c_str()), 2) << "the forger answered";
    EXPECT_EQ(found.count(claimed.ip), 0u);
    EXPECT_EQ(found.count(forger.ip), 0u);
    EXPECT_EQ(found.count("10.77.0.200"), 0u);
    for (const auto& [ip, discovery] : found) {
        EXPECT_EQ(discovery.mdnsName.find("forged"), std::string::npos) << ip;
    }
    EXPECT_EQ(found.at(Host(3).ip).mdnsName, "printer-2f.local") << "the real ones still count";
}

// Two scans in one daemon's life, with and without --no-mdns: the same per-scan logs.
TEST_F(MdnsLanTest, PerScanLogsAreTheSameWithAndWithoutMdns) {
    ScanSettings settings = ScannerSubnetSettings(*lan_, 1, 40);
    settings.AutoLog = 1;
    settings.CommonLog = 0;
    std::vector<std::string> logs[2];
    for (int run = 0; run < 2; ++run) {
        WorkDir dir;
        PrepareDaemonDir(dir, settings);
        std::vector<std::string> arguments{"--database", dir.File("Nodulex.db")};
        if (run == 1) {
            arguments.push_back("--no-mdns");
        }
        DaemonProcess daemon(Ns(), dir.path(), {}, arguments);
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
        std::this_thread::sleep_for(1100ms);  // the second log's name takes the next second
        Request(Ns(), kTestViewPort, kCommandRun, "run");
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
        ASSERT_TRUE(WaitForScans(dir.File("Nodulex.db"), 2));
        for (const std::string& log : dir.Glob("Nodulex-*.Log")) {
            logs[run].push_back(WithoutTimes(ReadPath(log)));
        }
        ASSERT_EQ(logs[run].size(), 2u);
        EXPECT_EQ(logs[run][0], logs[run][1]);
        if (run == 0) {
            // The hosts list shows what the scans learnt: a line per host of its address, mDNS
            // name, service types and kind.
            dir.Write("discovery.py",
                      "import json, sys\n"
                      "d = json.load(sys.stdin)\n"
                      "for h in d['hosts'] if isinstance(d, dict) else d:\n"
                      "    types = sorted(s['type'] for s in h.get('services') or [])\n"
                      "    print(h.get('ip'), h.get('mdns_name') or '-', ','.join(types) or '-',\n"
                      "          h.get('kind') or '-')\n");
            const std::string table = TestLan::ShellOutput(
                BinDir() + "/nodulexctl hosts --format json --database '" + dir.File("Nodulex.db") +
                "' | python3 '" + dir.File("discovery.py") + "'");
            EXPECT_NE(
                table.find(Host(3).ip + " printer-2f.local _ipp._tcp,_printer._tcp printer\n"),
                std::string::npos)
                << table;
            EXPECT_NE(table.find(Host(6).ip + " nas-h6.local _smb._tcp,_ssh._tcp computer\n"),
                      std::string::npos)
                << table;
            // Host 1 has a reverse name, so its mDNS name is not asked; its services are.
            EXPECT_NE(table.find(Host(1).ip + " - _ssh._tcp computer\n"), std::string::npos)
                << table;
            for (const int k : {2, 4, 5, 7}) {
                EXPECT_NE(table.find(Host(k).ip + " - - -\n"), std::string::npos)
                    << "no responder, nothing found: " << table;
            }
        }
    }
    EXPECT_EQ(logs[0], logs[1]);
}

// The watch between scans, as --watch runs it, hears a responder that starts meanwhile announce
// its name and services.
class RowsSink : public WatchSink {
  public:
    std::vector<history::Change> SubmitWatch(history::ScanRecord record) override {
        std::lock_guard lock(mutex_);
        for (history::ScanRow& row : record.rows) {
            rows_.push_back(std::move(row));
        }
        return {};
    }
    void Say(const std::string&) override {}
    std::optional<history::ScanRow> RowOf(const std::string& mac) {
        std::lock_guard lock(mutex_);
        for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
            if (row->mac == mac && !row->discovery.services.empty()) {
                return *row;
            }
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::vector<history::ScanRow> rows_;
};

TEST_F(MdnsLanTest, TheWatchHearsAResponderAnnounceItself) {
    RowsSink sink;
    ManufacturerList makers;
    Watch watch(sink, makers);
    const int index = std::atoi(
        TestLan::ShellOutput("ip -n " + Ns() + " -o link show dev eth0 | cut -d: -f1").c_str());
    ASSERT_GT(index, 0);
    const uint32_t scanner = *ParseDottedAddress(lan_->Env("SCAN_IP"));
    std::thread hearing([&] { InNamespace(Ns(), [&] { watch.Run(); }); });
    watch.ResumeAfterScan({{index, scanner, 0xffffff00}}, {});
    const LanHost& tv = Host(8);  // no responder yet
    std::optional<history::ScanRow> row;
    {
        Responder responder(tv, "tv-h8", {"_googlecast._tcp:8009:Living Room"});
        ASSERT_TRUE(responder.WaitReady(1)) << responder.Log();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(row = sink.RowOf(MacText(tv.mac))) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
    }
    watch.Stop();
    hearing.join();
    ASSERT_TRUE(row) << "no announcement of " << tv.ip << " heard";
    EXPECT_EQ(row->ip, tv.ip);
    EXPECT_EQ(row->discovery.mdnsName, "tv-h8.local");
    EXPECT_EQ(row->discovery.services,
              (std::vector<history::Service>{{"_googlecast._tcp", "Living Room"}}));
    EXPECT_EQ(row->discovery.kind, "media");
}

}  // namespace
}  // namespace nodulex::lan
