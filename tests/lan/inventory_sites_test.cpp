// Many segments, one inventory: four daemons, each on a test LAN of its own, write their scans
// into one PostgreSQL server of the test's own at the same time; the server goes away during
// scans and comes back, and what the daemons spooled meanwhile arrives in order, nothing lost
// and nothing twice; the queries and the inventory page show every site. Needs root (network
// namespaces) and the PostgreSQL server programs; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/postgres_server.h"
#include "history/scan_spool.h"
#include "lan/browser_session.h"
#include "lan/inventory_session.h"
#include "lan/lan_fixture.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr int kSites = 4;
constexpr int kGoneAfter = 2;
constexpr char kNewMac[] = "00:50:56:77:00:99";  // a maker's MAC, not a made-up one
// The writer retries a spooled backlog on its own every 30 s; the test allows for two rounds.
constexpr auto kDeliveryWait = 75s;
constexpr int kDriverSeconds = 180;  // bound on the whole browser session

// The output of a command line run in the scanner namespace `ns`, and its exit status.
std::string RunIn(const std::string& ns, const std::string& command, int* status = nullptr) {
    return TestLan::ShellOutput("ip netns exec " + ns + " " + command + " 2>&1", status);
}

struct Site {
    std::string name;
    std::unique_ptr<TestLan> lan;
    std::unique_ptr<WorkDir> dir;
    std::unique_ptr<DaemonProcess> daemon;

    std::string Ns() const { return lan->Env("SCAN_NS"); }
    const LanHost& Host(int k) const { return lan->hosts()[static_cast<std::size_t>(k) + 1]; }
    int Link(const LanHost& h, const std::string& how) const {
        return TestLan::Shell("ip -n " + h.ns + " link set dev eth0 " + how);
    }
};

class InventorySitesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        NODULEX_SKIP_WITHOUT_POSTGRES();
        std::string error;
        server_ = testing::PostgresServer::Start(error);
        ASSERT_TRUE(server_) << error;
    }

    // The rows of a query as the server gives them: one a line, fields separated by '|'.
    std::string Sql(const std::string& query) const {
        std::string out;
        EXPECT_TRUE(server_->RunSql("nodulex", query, &out)) << out;
        return out;
    }
    // Waits until every site has `scans` scans in the database.
    bool WaitForScans(int scans, std::chrono::seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string want;
        for (int s = 0; s < kSites; ++s) {
            want += "site-" + std::string(1, static_cast<char>('a' + s)) + "|" +
                    std::to_string(scans) + "\n";
        }
        for (;;) {
            std::string now;
            server_->RunSql("nodulex",
                            "SELECT site, COUNT(*) FROM scans GROUP BY site ORDER BY site", &now);
            if (now + (now.empty() || now.back() == '\n' ? "" : "\n") == want) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    std::unique_ptr<testing::PostgresServer> server_;
};

TEST_F(InventorySitesTest, FourDaemonsOnFourSegmentsFillOneDatabaseThatSurvivesGoingAway) {
    std::array<Site, kSites> sites;
    for (int s = 0; s < kSites; ++s) {
        Site& site = sites[static_cast<std::size_t>(s)];
        site.name = "site-" + std::string(1, static_cast<char>('a' + s));
        site.lan = std::make_unique<TestLan>(
            "nxm" + std::to_string(getpid()) + static_cast<char>('a' + s), 3 + s);
        ASSERT_TRUE(site.lan->ok()) << "test LAN " << site.name << " did not come up";
    }
    Site& steady = sites[0];    // nothing changes
    Site& leaving = sites[1];   // a host leaves while the server is away, and comes back
    Site& changing = sites[2];  // a host gets another network card while the server is away
    Site& arriving = sites[3];  // a host arrives while the server is there
    const LanHost& leaver = leaving.Host(2);
    const LanHost& changer = changing.Host(1);
    const LanHost& arriver = arriving.Host(6);
    ASSERT_EQ(arriving.Link(arriver, "down"), 0);

    const std::string conninfo = server_->ConnInfo();
    for (Site& site : sites) {
        ScanSettings settings = ScannerSubnetSettings(*site.lan, 10, 40);
        settings.ArpTO = 6;
        settings.AutoLog = 0;
        settings.CommonLog = 0;
        site.dir = std::make_unique<WorkDir>();
        PrepareDaemonDir(*site.dir, settings);
        site.daemon = std::make_unique<DaemonProcess>(
            site.Ns(), site.dir->path(), std::vector<std::string>{},
            std::vector<std::string>{"--database", conninfo, "--site", site.name, "--gone-after",
                                     std::to_string(kGoneAfter)},
            DaemonProcess::ErrorOutput::kApart);
    }
    // What each daemon's history said, for a failure's message.
    const auto logs = [&] {
        std::string text;
        for (const Site& site : sites) {
            text +=
                site.name + ":\n" + site.dir->Read("Nodulex-history.log") + site.daemon->Errors();
        }
        return text;
    };
    // Every daemon scans at start; later scans are asked for at all four at once.
    const auto scanAll = [&](int n) {
        if (n > 1) {
            std::vector<std::thread> asks;
            for (Site& site : sites) {
                asks.emplace_back([&] { Request(site.Ns(), kTestViewPort, kCommandRun, "run"); });
            }
            for (std::thread& t : asks) {
                t.join();
            }
        }
        for (Site& site : sites) {
            if (!site.daemon->WaitFor("Scan ended\n", n, 90s)) {
                return false;
            }
        }
        return true;
    };

    ASSERT_TRUE(scanAll(1));
    ASSERT_TRUE(WaitForScans(1, 30s)) << Sql("SELECT site, id FROM scans");
    ASSERT_EQ(arriving.Link(arriver, "up"), 0);
    ASSERT_TRUE(scanAll(2));
    ASSERT_TRUE(WaitForScans(2, 30s)) << Sql("SELECT site, id FROM scans");

    // The server goes away; two scans at every site meanwhile.
    ASSERT_TRUE(server_->Stop());
    ASSERT_EQ(leaving.Link(leaver, "down"), 0);
    ASSERT_EQ(changing.Link(changer, "down"), 0);
    ASSERT_EQ(changing.Link(changer, std::string("address ") + kNewMac), 0);
    ASSERT_EQ(changing.Link(changer, "up"), 0);
    ASSERT_TRUE(scanAll(3));
    ASSERT_TRUE(scanAll(4));
    for (Site& site : sites) {
        // The writer spools a scan once it has tried the server; give it the time to.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        struct stat st {};
        while (
            (stat(site.dir->File(history::kSpoolFileName).c_str(), &st) != 0 || st.st_size == 0) &&
            std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_GT(st.st_size, 0) << site.name << ": nothing spooled";
        EXPECT_EQ(st.st_mode & 077, 0u) << site.name << ": the spool is open to others";
    }

    // Back: the spooled scans arrive without another scan being asked for.
    ASSERT_TRUE(server_->StartAgain()) << server_->Log();
    ASSERT_TRUE(WaitForScans(4, kDeliveryWait)) << Sql("SELECT site, id FROM scans") << logs();
    ASSERT_EQ(leaving.Link(leaver, "up"), 0);
    ASSERT_TRUE(scanAll(5));
    ASSERT_TRUE(WaitForScans(5, 30s)) << Sql("SELECT site, id FROM scans") << logs();

    // In order and once each: five scans a site, numbered as they were started. (Scans of
    // these small LANs take less than a second: two may start in the same one.)
    EXPECT_EQ(Sql("SELECT site, COUNT(*), bool_and(in_order) FROM (SELECT site, started >= "
                  "lag(started, 1, 0::bigint) OVER (PARTITION BY site ORDER BY id) AS in_order "
                  "FROM scans) s GROUP BY site ORDER BY site"),
              "site-a|5|t\nsite-b|5|t\nsite-c|5|t\nsite-d|5|t\n");

    std::map<std::string, std::vector<std::vector<std::string>>> changes;
    for (const std::string& line :
         Lines(Sql("SELECT s.site, s.n, c.kind, c.mac, c.ip, c.old_mac FROM changes c JOIN "
                   "(SELECT id, site, row_number() OVER (PARTITION BY site ORDER BY id) AS n "
                   "FROM scans) s ON s.id = c.scan_id ORDER BY s.site, s.n, c.id"))) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '|');) {
            fields.push_back(f);
        }
        fields.resize(6);
        auto& scans = changes[fields[0]];
        scans.resize(5);
        const std::size_t scan = static_cast<std::size_t>(std::stoi(fields[1]) - 1);
        if (scan < scans.size()) {
            scans[scan].push_back(fields[2] + " " + fields[3] + " " + fields[4] + " " + fields[5]);
        }
    }
    const auto change = [](const std::string& kind, const std::string& mac, const std::string& ip,
                           const std::string& old = "") {
        return kind + " " + MacText(mac) + " " + ip + " " + (old.empty() ? "" : MacText(old));
    };
    using Scans = std::vector<std::vector<std::string>>;
    const std::map<std::string, Scans> later = {
        {steady.name, {{}, {}, {}, {}}},
        {leaving.name,
         {{},
          {},
          {change("gone", leaver.mac, leaver.ip)},
          {change("back", leaver.mac, leaver.ip)}}},
        {changing.name,
         {{},
          {change("new", kNewMac, changer.ip),
           change("mac-changed", kNewMac, changer.ip, changer.mac)},
          {change("gone", changer.mac, changer.ip)},
          {}}},
        {arriving.name, {{change("new", arriver.mac, arriver.ip)}, {}, {}, {}}},
    };
    for (const Site& site : sites) {
        Scans got = changes[site.name];
        ASSERT_EQ(got.size(), 5u) << site.name;
        // The first scan finds every host it sees: the scanner and its hosts (the machine's
        // loopback row is no host of the LAN).
        EXPECT_EQ(got[0].size(), static_cast<std::size_t>(1 + 3 + (&site - &sites[0]) -
                                                          (&site == &arriving ? 1 : 0)))
            << site.name;
        for (const std::string& c : got[0]) {
            EXPECT_TRUE(c.starts_with("new ")) << site.name << ": " << c;
        }
        got.erase(got.begin());
        EXPECT_EQ(got, later.at(site.name)) << site.name;
    }
    // Every scan's rows are all there.
    EXPECT_EQ(Sql("SELECT s.site, string_agg(n::text, ',' ORDER BY s.id) FROM scans s, "
                  "LATERAL (SELECT COUNT(*) AS n FROM scan_rows r WHERE r.scan_id = s.id) c "
                  "GROUP BY s.site ORDER BY s.site"),
              "site-a|5,5,5,5,5\nsite-b|6,6,5,5,6\nsite-c|7,7,7,7,7\nsite-d|7,8,8,8,8\n");

    for (Site& site : sites) {
        struct stat st {};
        EXPECT_TRUE(stat(site.dir->File(history::kSpoolFileName).c_str(), &st) != 0 ||
                    st.st_size == 0)
            << site.name << ": the spool is not empty after delivery";
        // Nothing reached the console; the history log told of the outage and the delivery.
        EXPECT_EQ(UnexpectedConsoleLines(site.daemon->Output()), "") << site.name;
        EXPECT_EQ(site.daemon->Errors(), "") << site.name;
        const std::string log = site.dir->Read("Nodulex-history.log");
        EXPECT_NE(log.find("spool"), std::string::npos) << site.name << ":\n" << log;
        EXPECT_EQ(log.find("not recorded"), std::string::npos) << site.name << ":\n" << log;
    }

    // The queries see every site, or the one asked for.
    int status = -1;
    const std::string ctl = BinDir() + "/nodulexctl";
    const std::string all =
        RunIn(steady.Ns(), ctl + " hosts --format csv --database " + ShellQuote(conninfo), &status);
    EXPECT_EQ(status, 0) << all;
    for (const Site& site : sites) {
        EXPECT_NE(all.find(site.name + ","), std::string::npos) << all;
    }
    const std::string one = RunIn(
        steady.Ns(),
        ctl + " changes --since 1d --site site-c --format csv --database " + ShellQuote(conninfo),
        &status);
    EXPECT_EQ(status, 0) << one;
    const std::vector<std::string> oneLines = Lines(one);
    ASSERT_FALSE(oneLines.empty()) << one;
    for (std::size_t i = 1; i < oneLines.size(); ++i) {
        EXPECT_TRUE(oneLines[i].starts_with("site-c,")) << oneLines[i];
    }
    EXPECT_NE(one.find(std::string(",") + kNewMac + ","), std::string::npos) << one;

    // The inventory page, served in the first site's namespace and read in headless Chromium,
    // shows the four sites; choosing a site, or typing a MAC, narrows them.
    WorkDir web;
    web.Write("inventory.conf", "database = " + conninfo + "\n");
    WebServer server(steady.Ns(), web.path(), {"--inventory", web.File("inventory.conf")});
    ASSERT_TRUE(server.WaitReady(steady.Ns(), 10s)) << web.Read("serve.log");
    const DriverRun run = RunBrowserDriver(
        steady.Ns(), "inventory.mjs",
        {"--url", WebAddress("/inventory/"), "--site", changing.name, "--text", MacText(kNewMac),
         "--screenshot", ArtifactDir() + "/inventory-four-lans.png"},
        kDriverSeconds);
    ASSERT_EQ(run.status, 0) << run.output << web.Read("serve.log");
    const auto pages = ReadSession(run.output);
    for (const char* page : {"all", "site", "text"}) {
        ASSERT_EQ(pages.count(page), 1u) << page << "\n" << run.output;
        EXPECT_EQ(pages.at(page).status, 200) << page;
    }
    const ShownPage& page = pages.at("all");
    EXPECT_EQ(page.options, (Strings{"", "site-a", "site-b", "site-c", "site-d"}));
    EXPECT_EQ(std::to_string(page.hosts.size()) + "\n", Sql("SELECT COUNT(*) FROM hosts"));
    Strings shownSites = Column(page.hosts, 0);
    shownSites.erase(std::unique(shownSites.begin(), shownSites.end()), shownSites.end());
    EXPECT_EQ(shownSites, (Strings{"site-a", "site-b", "site-c", "site-d"}));
    const Strings oneSite = Column(pages.at("site").hosts, 0);
    EXPECT_FALSE(oneSite.empty());
    EXPECT_EQ(oneSite, Strings(oneSite.size(), changing.name));
    const ShownPage& found = pages.at("text");
    ASSERT_EQ(found.hosts.size(), 1u) << run.output;
    EXPECT_EQ(found.hosts[0][0], changing.name);
    EXPECT_NE(std::find(found.hosts[0].begin(), found.hosts[0].end(), MacText(kNewMac)),
              found.hosts[0].end())
        << run.output;
    // The real scans' hosts fit the screen: every heading in view at 1280 pixels, every host's
    // address and state at 390.
    const auto fit = SessionFacts(run.output, "fit");
    ASSERT_EQ(fit.size(), 1u) << run.output;
    EXPECT_LE(std::stoi(fit[0].at(1)), std::stoi(fit[0].at(0))) << "a heading ends off-screen";
    const auto phone = SessionFacts(run.output, "phone");
    ASSERT_EQ(phone.size(), 1u) << run.output;
    EXPECT_EQ(phone[0].at(0), phone[0].at(1)) << "hosts whose address or state is out of view";
}

}  // namespace
}  // namespace nodulex::lan
