// A primary and a hot standby (pg_basebackup -R), both the test's own, and four daemons on four
// test LANs writing to whichever of the two takes writes. The queries, the inventory page and a
// follower of changes read the standby while the daemons write to the primary; the primary is
// stopped in the middle of a run of scans and the standby promoted: every scan of every site is
// in the new primary once, in the order scanned, and each daemon's history log says where its
// writes and its spool went. The old primary, back as a standby, is passed over. Needs root
// (network namespaces) and the PostgreSQL server programs; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/postgres_server.h"
#include "history/store_location.h"
#include "lan/browser_session.h"
#include "lan/follower_process.h"
#include "lan/lan_fixture.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;
using nodulex::testing::PostgresServer;

constexpr int kSites = 4;
constexpr int kScans = 6;
// The scans are asked for more than a second apart: a scan of these small LANs takes less, and
// two scans of a site that start in the same second would look alike.
constexpr auto kScanSpacing = 1100ms;
constexpr auto kFollowWithin = 30s;

std::string RunIn(const std::string& ns, const std::string& command, int* status = nullptr) {
    return TestLan::ShellOutput("ip netns exec " + ns + " " + command + " 2>&1", status);
}

std::string NameOf(const PostgresServer& server) {
    return history::ServerDisplayName(server.SocketDir(), std::to_string(server.Port()));
}

struct Site {
    std::string name;
    std::unique_ptr<TestLan> lan;
    std::unique_ptr<WorkDir> dir;
    std::unique_ptr<DaemonProcess> daemon;
    int scans = 0;  // "Scan ended" lines of the running daemon

    std::string Ns() const { return lan->Env("SCAN_NS"); }
    std::string Log() const { return dir->Read("Nodulex-history.log"); }
};

class FailoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        NODULEX_SKIP_WITHOUT_POSTGRES();
        std::string error;
        primary_ = PostgresServer::Start(error);
        ASSERT_TRUE(primary_) << error;
        standby_ = PostgresServer::StartStandby(*primary_, error);
        ASSERT_TRUE(standby_) << error;
    }

    static std::string Sql(const PostgresServer& server, const std::string& query) {
        std::string out;
        EXPECT_TRUE(server.RunSql("nodulex", query, &out)) << out;
        return out;
    }
    // Waits until every site has `scans` scans on `server`.
    static bool WaitForScans(const PostgresServer& server, int scans,
                             std::chrono::seconds timeout) {
        std::string want;
        for (int s = 0; s < kSites; ++s) {
            want += SiteName(s) + "|" + std::to_string(scans) + "\n";
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (std::string now;;) {
            server.RunSql("nodulex", "SELECT site, COUNT(*) FROM scans GROUP BY site ORDER BY site",
                          &now);
            if (now == want) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    static std::string SiteName(int s) {
        return "site-" + std::string(1, static_cast<char>('a' + s));
    }

    std::unique_ptr<PostgresServer> primary_;
    std::unique_ptr<PostgresServer> standby_;
};

TEST_F(FailoverTest, FourDaemonsWriteThroughAPromotionOnceEachInOrderWhileTheStandbyServesReads) {
    std::array<Site, kSites> sites;
    for (int s = 0; s < kSites; ++s) {
        Site& site = sites[static_cast<std::size_t>(s)];
        site.name = SiteName(s);
        site.lan = std::make_unique<TestLan>(
            "nxo" + std::to_string(getpid()) + static_cast<char>('a' + s), 3 + s);
        ASSERT_TRUE(site.lan->ok()) << "test LAN " << site.name << " did not come up";
    }
    const std::string writers = PostgresServer::ConnInfoOf({primary_.get(), standby_.get()}) +
                                " target_session_attrs=read-write";
    const std::string standbyAlone = standby_->ConnInfo();
    const std::string preferStandby = PostgresServer::ConnInfoOf({primary_.get(), standby_.get()}) +
                                      " target_session_attrs=prefer-standby";
    const auto start = [&](Site& site) {
        site.daemon = std::make_unique<DaemonProcess>(
            site.Ns(), site.dir->path(), std::vector<std::string>{},
            std::vector<std::string>{"--database", writers, "--site", site.name},
            DaemonProcess::ErrorOutput::kApart);
        site.scans = 0;
    };
    for (Site& site : sites) {
        ScanSettings settings = ScannerSubnetSettings(*site.lan, 10, 40);
        settings.ArpTO = 6;
        settings.AutoLog = 0;
        settings.CommonLog = 0;
        site.dir = std::make_unique<WorkDir>();
        PrepareDaemonDir(*site.dir, settings);
    }
    const auto logs = [&] {
        std::string text;
        for (const Site& site : sites) {
            text += site.name + ":\n" + site.Log() + site.daemon->Errors();
        }
        return text;
    };
    // Every daemon scans at start; later scans are asked for at all four at once.
    const auto scanAll = [&] {
        std::vector<std::thread> asks;
        for (Site& site : sites) {
            if (site.scans > 0) {
                asks.emplace_back([&] { Request(site.Ns(), kTestViewPort, kCommandRun, "run"); });
            }
        }
        for (std::thread& t : asks) {
            t.join();
        }
        bool ended = true;
        for (Site& site : sites) {
            ended = site.daemon->WaitFor("Scan ended\n", ++site.scans, 90s) && ended;
        }
        std::this_thread::sleep_for(kScanSpacing);
        return ended;
    };
    const std::string ctl = BinDir() + "/nodulexctl";
    const Site& reading = sites[0];  // the queries and the page run in its namespace

    for (Site& site : sites) {
        start(site);
    }
    ASSERT_TRUE(scanAll()) << logs();
    ASSERT_TRUE(WaitForScans(*primary_, 1, 30s)) << logs();
    // A follower of the changes on the standby, from the first on, through what follows.
    ASSERT_TRUE(standby_->CaughtUpWith(*primary_));
    Follower follower(reading.Ns(), {"changes", "--follow", "--since", "@0", "--format", "ndjson",
                                     "--database", preferStandby});
    ASSERT_TRUE(scanAll()) << logs();
    ASSERT_TRUE(WaitForScans(*primary_, 2, 30s)) << logs();

    // Reads on the standby, while the daemons write to the primary: what it serves is what
    // the primary holds.
    ASSERT_TRUE(standby_->CaughtUpWith(*primary_));
    const std::string mac = reading.lan->hosts()[1].mac;
    // What a read gives, with its exit status, on `database`.
    const auto read = [&](const std::string& what, const std::string& database) {
        int status = -1;
        std::string out =
            RunIn(reading.Ns(), ctl + " " + what + " --database " + ShellQuote(database), &status);
        return std::to_string(status) + "\n" + out;
    };
    // The page, as a web server runs it, with `database` in its configuration.
    const auto page = [&](const std::string& database) {
        WorkDir web;
        web.Write("NX_Inventory.conf", "database = " + database + "\n");
        int status = -1;
        std::string out = RunIn(reading.Ns(),
                                "env -i GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING= "
                                "PATH=/usr/bin:/bin sh -c " +
                                    ShellQuote("cd " + ShellQuote(web.path()) + " && exec " +
                                               ShellQuote(BinDir() + "/NX_Inventory.cgi")),
                                &status);
        return std::to_string(status) + "\n" + out;
    };
    for (const std::string& what :
         {std::string("hosts --format csv"), std::string("changes --since @0 --format csv"),
          "history --format csv " + mac}) {
        const std::string onPrimary = read(what, primary_->ConnInfo());
        EXPECT_TRUE(onPrimary.starts_with("0\n")) << onPrimary;
        EXPECT_GT(Lines(onPrimary).size(), 2u) << what << ": no rows\n" << onPrimary;
        EXPECT_EQ(read(what, standbyAlone), onPrimary) << what;
        EXPECT_EQ(read(what, preferStandby), onPrimary) << what;
    }
    for (const std::string& database : {standbyAlone, preferStandby}) {
        const std::string shown = page(database);
        EXPECT_TRUE(shown.starts_with("0\n")) << shown;
        EXPECT_NE(shown.find("Content-Type: text/html"), std::string::npos) << shown;
        for (const Site& site : sites) {
            EXPECT_NE(shown.find(">" + site.name + "<"), std::string::npos) << site.name << "\n"
                                                                            << shown;
        }
    }

    // The primary stops while the third scans are written; the fourth find no server that
    // takes writes (the standby answers, read-only) and are spooled.
    std::thread stop([&] { primary_->Stop(); });
    ASSERT_TRUE(scanAll()) << logs();
    stop.join();
    ASSERT_TRUE(scanAll()) << logs();
    ASSERT_TRUE(standby_->Promote()) << standby_->Log();
    // The next scan finds the promoted standby: the spool first, then the scan itself.
    ASSERT_TRUE(scanAll()) << logs();
    ASSERT_TRUE(WaitForScans(*standby_, 5, 60s))
        << Sql(*standby_, "SELECT site, id FROM scans") << logs();

    // The old primary comes back as a standby of the new one. Named first, it is passed over:
    // a daemon that starts again writes to the new primary.
    ASSERT_TRUE(primary_->FollowAsStandby(*standby_)) << primary_->Log();
    sites[1].daemon.reset();
    start(sites[1]);
    ASSERT_TRUE(scanAll()) << logs();
    ASSERT_TRUE(WaitForScans(*standby_, kScans, 60s)) << logs();

    // Every scan once, in the order scanned: as many as each daemon ended, starts apart and
    // rising with the ids.
    EXPECT_EQ(Sql(*standby_,
                  "SELECT site, COUNT(*), COUNT(DISTINCT started), bool_and(in_order) FROM "
                  "(SELECT site, started, started > lag(started, 1, 0::bigint) OVER (PARTITION "
                  "BY site ORDER BY id) AS in_order FROM scans) s GROUP BY site ORDER BY site"),
              "site-a|6|6|t\nsite-b|6|6|t\nsite-c|6|6|t\nsite-d|6|6|t\n");
    EXPECT_EQ(Sql(*standby_,
                  "SELECT COUNT(*) FROM scans s WHERE NOT EXISTS (SELECT 1 FROM "
                  "scan_rows r WHERE r.scan_id = s.id)"),
              "0\n");

    // Each log says where the writes went, that the spool was delivered there, and the
    // outage once.
    const std::string toPrimary = ": writing to " + NameOf(*primary_);
    const std::string toStandby =
        ": writing to " + NameOf(*standby_) + " (before: " + NameOf(*primary_) + ")";
    const std::string delivered = "delivered to " + NameOf(*standby_);
    for (const Site& site : sites) {
        const std::string log = site.Log();
        int outages = 0;
        for (const std::string& line : Lines(log)) {
            outages += line.find(": could not ") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(outages, 1) << site.name << ":\n" << log;
        EXPECT_NE(log.find(toPrimary), std::string::npos) << site.name << ":\n" << log;
        EXPECT_NE(log.find(toStandby), std::string::npos) << site.name << ":\n" << log;
        EXPECT_NE(log.find(delivered), std::string::npos) << site.name << ":\n" << log;
        EXPECT_EQ(log.find("not recorded"), std::string::npos) << site.name << ":\n" << log;
        EXPECT_EQ(site.daemon->Errors(), "") << site.name;
        EXPECT_EQ(UnexpectedConsoleLines(site.daemon->Output()), "") << site.name;
    }
    EXPECT_TRUE(sites[1].Log().ends_with(": writing to " + NameOf(*standby_) + "\n"))
        << sites[1].Log();

    // The follower, on the standby through its promotion, printed every change once, in the
    // order recorded.
    const std::string recorded =
        RunIn(reading.Ns(),
              ctl + " changes --since @0 --format ndjson --database " + ShellQuote(standbyAlone));
    const std::vector<std::string> lines = Lines(recorded);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(follower.WaitForLine({lines.back()}, kFollowWithin)) << recorded;
    EXPECT_EQ(follower.Interrupt(), 0);
    EXPECT_EQ(follower.Lines(), lines);
}

}  // namespace
}  // namespace nodulex::lan
