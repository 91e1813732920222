// nodulexctl changes --follow beside a real nodulexd on the test LAN: each scan's changes are
// printed as one JSON object a line within seconds of the scan, over several scans of one
// follower's life, from an SQLite file and from a PostgreSQL server of the test's own. Needs
// root (network namespaces); skipped otherwise, and without the PostgreSQL programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "history/postgres_server.h"
#include "lan/follower_process.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kMovedTo[] = "10.77.0.30";
// Generous: the machine may be loaded; the follower reads a file every second.
constexpr auto kWithinSeconds = 20s;

class FollowLanTest : public LanSuite<FollowLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxf" + std::to_string(getpid()), 2); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static int Ip(const std::string& command) { return TestLan::Shell("ip " + command); }

    // The scanner's subnet from .10 to .40: the hosts and the address one moves to.
    static ScanSettings Settings() {
        ScanSettings s = ScannerSubnetSettings(*lan_, 10, 40);
        s.ArpTO = 6;
        return s;
    }
    static const LanHost& Mover() {
        for (const LanHost& host : lan_->hosts()) {
            if (host.subnet == "A" && host.ip != lan_->Env("ROUTER_IP")) {
                return host;
            }
        }
        return lan_->hosts().front();
    }
    static int MoveTo(const std::string& from, const std::string& to) {
        const LanHost& host = Mover();
        return Ip("-n " + host.ns + " addr del " + from + "/24 dev eth0") +
               Ip("-n " + host.ns + " addr add " + to + "/24 dev eth0");
    }

    // The daemon scans once; the follower starts with the backlog; a host moves away and back,
    // each move one scan, each printed within seconds of that scan's end, all of it once.
    static void FollowTwoScans(const std::string& database,
                               const std::vector<std::string>& daemonArguments) {
        const std::string home = Mover().ip;
        struct PutBack {
            ~PutBack() { MoveTo(kMovedTo, Mover().ip); }
        } putBack;
        WorkDir dir;
        PrepareDaemonDir(dir, Settings());
        std::vector<std::string> arguments = {"--site", "lab"};
        arguments.insert(arguments.end(), daemonArguments.begin(), daemonArguments.end());
        DaemonProcess daemon(Ns(), dir.path(), {}, arguments, DaemonProcess::ErrorOutput::kApart);
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();

        const std::string db = database.empty() ? dir.File("Nodulex.db") : database;
        Follower follower(
            Ns(), {"changes", "--follow", "--since", "1d", "--format", "ndjson", "--database", db});
        // The backlog: the first scan found the host new.
        ASSERT_TRUE(follower.WaitForLine({"\"kind\": \"new\"", "\"ip\": \"" + home + "\""},
                                         kWithinSeconds));

        ASSERT_EQ(MoveTo(home, kMovedTo), 0);
        Request(Ns(), kTestViewPort, kCommandRun, "run");
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
        EXPECT_TRUE(follower.WaitForLine(
            {"\"kind\": \"moved\"", "\"ip\": \"" + std::string(kMovedTo) + "\"",
             "\"old_ip\": \"" + home + "\""},
            kWithinSeconds));

        ASSERT_EQ(MoveTo(kMovedTo, home), 0);
        Request(Ns(), kTestViewPort, kCommandRun, "run");
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 3, 60s)) << daemon.Output();
        EXPECT_TRUE(follower.WaitForLine({"\"kind\": \"moved\"", "\"ip\": \"" + home + "\"",
                                          "\"old_ip\": \"" + std::string(kMovedTo) + "\""},
                                         kWithinSeconds));
        std::this_thread::sleep_for(2s);  // a change printed twice would be there by now
        EXPECT_EQ(follower.Interrupt(), 0);

        // What it printed is what the history holds, each object once, in the order recorded.
        int status = 0;
        const std::string listed = TestLan::ShellOutput(
            "ip netns exec " + Ns() + " " + BinDir() +
                "/nodulexctl changes --since 1d --format ndjson --database '" + db + "'",
            &status);
        EXPECT_EQ(status, 0);
        std::string printed;
        for (const std::string& line : follower.Lines()) {
            printed += line + "\n";
        }
        EXPECT_EQ(printed, listed);
        EXPECT_EQ(daemon.Errors(), "");
    }
};

TEST_F(FollowLanTest, ChangesOfEachScanArePrintedOnceFromAnSqliteFile) {
    FollowTwoScans("", {});
}

TEST_F(FollowLanTest, ChangesOfEachScanArePrintedOnceFromPostgresql) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    std::string error;
    const auto server = nodulex::testing::PostgresServer::Start(error);
    ASSERT_NE(server, nullptr) << error;
    FollowTwoScans(server->ConnInfo(), {"--database", server->ConnInfo()});
}

}  // namespace
}  // namespace nodulex::lan
