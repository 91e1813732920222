// nodulexd on the test LAN keeping its history in a PostgreSQL database: a server of the test's
// own, reached over its Unix socket, which works from inside the scanner's network namespace.
// Needs root (network namespaces); skipped otherwise, and without the PostgreSQL programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "history/postgres_inventory_store.h"
#include "history/postgres_server.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

class PostgresLanTest : public LanSuite<PostgresLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxq" + std::to_string(getpid()), 2); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }

    // The scanner's subnet from .10 to .20, where the LAN's hosts are.
    static ScanSettings Settings() {
        ScanSettings s = ScannerSubnetSettings(*lan_, 10, 20);
        s.ArpTO = 6;
        return s;
    }
};

// One value of a query as the server's superuser, waiting until it is `expected` (the writer
// works on its own thread, after "Scan ended").
bool WaitForValue(const nodulex::testing::PostgresServer& server, const std::string& query,
                  const std::string& expected, std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (server.RunSql("nodulex", query, &value), value != expected + "\n") {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST_F(PostgresLanTest, ADaemonWritesEveryScanUnderItsSiteAndLogsBesideItself) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    std::string error;
    const auto server = nodulex::testing::PostgresServer::Start(error);
    ASSERT_NE(server, nullptr) << error;

    // A database that is not there: the history log in the working directory says so, with
    // the database's name and no Nodulex.db appears.
    {
        WorkDir dir;
        PrepareDaemonDir(dir, Settings());
        DaemonProcess daemon(Ns(), dir.path(), {},
                             {"--site", "lab", "--database", server->ConnInfo("no_such_base")},
                             DaemonProcess::ErrorOutput::kApart);
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (dir.Read("Nodulex-history.log").empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_NE(dir.Read("Nodulex-history.log").find("no_such_base"), std::string::npos)
            << dir.Read("Nodulex-history.log");
        EXPECT_TRUE(dir.Glob("Nodulex.db*").empty());
        EXPECT_EQ(daemon.Errors(), "");
    }

    WorkDir dir;
    PrepareDaemonDir(dir, Settings());
    DaemonProcess daemon(Ns(), dir.path(), {}, {"--site", "lab", "--database", server->ConnInfo()},
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    // A second apart: the store takes a scan of the same site, start and end as one delivered
    // again, and on this small LAN a scan takes less than a second.
    std::this_thread::sleep_for(1100ms);
    Request(Ns(), kTestViewPort, kCommandRun, "run");
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();

    std::string value;
    ASSERT_TRUE(WaitForValue(*server, "SELECT count(*) FROM scans WHERE site = 'lab'", "2", value))
        << value << dir.Read("Nodulex-history.log");
    // Both scans have every row: the scanner's own two addresses and the LAN's hosts.
    EXPECT_TRUE(WaitForValue(*server,
                             "SELECT string_agg(n::text, ',') FROM (SELECT count(*) AS n FROM "
                             "scan_rows GROUP BY scan_id) AS rows",
                             "4,4", value))
        << value;

    history::StoreStatus status;
    auto store = history::PostgresInventoryStore::Open(
        server->ConnInfo(), history::PostgresInventoryStore::Access::kReadOnly, status);
    ASSERT_NE(store, nullptr) << status.message;
    std::vector<history::HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::string("lab"), hosts).ok());
    std::map<std::string, std::string> macOf;
    for (const history::HostRecord& record : hosts) {
        macOf[record.host.ip] = record.host.mac;
        EXPECT_EQ(record.site, "lab");
        EXPECT_FALSE(record.host.gone) << record.host.ip;
    }
    int scanned = 0;
    for (const LanHost& host : lan_->hosts()) {
        if (host.subnet == "A" && host.ip != lan_->Env("ROUTER_IP")) {
            EXPECT_EQ(macOf[host.ip], MacText(host.mac)) << host.ip;
            ++scanned;
        }
    }
    EXPECT_EQ(scanned, 2);
    // The first scan found every host new, the second nothing.
    std::vector<history::ChangeRecord> changes;
    ASSERT_TRUE(store->ChangesSince(0, std::string("lab"), changes).ok());
    EXPECT_EQ(changes.size(), hosts.size());
    for (const history::ChangeRecord& change : changes) {
        EXPECT_EQ(change.change.kind, history::ChangeKind::kNew) << change.change.ip;
    }

    EXPECT_TRUE(dir.Glob("Nodulex.db*").empty());
    EXPECT_EQ(dir.Read("Nodulex-history.log"), "");
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    EXPECT_EQ(daemon.Errors(), "");
}

}  // namespace
}  // namespace nodulex::lan
