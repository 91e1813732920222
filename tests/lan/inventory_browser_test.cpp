// The inventory page end to end: an inventory of four sites, lighttpd serving NX_Inventory.cgi
// beside the gateway on 127.0.0.1 in a namespace of the test's own, and headless Chromium
// choosing a site, typing a text and sorting by a column; once with the SQLite file of a
// daemon, once with a PostgreSQL server of the test's own that the four sites wrote into.
// Needs root (network namespaces); skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "history/postgres_inventory_store.h"
#include "history/postgres_server.h"
#include "history/query_terms.h"
#include "history/sqlite_inventory_store.h"
#include "inventory/host_page.h"
#include "inventory/site_overview.h"
#include "lan/browser_session.h"
#include "lan/inventory_session.h"
#include "lan/lan_fixture.h"
#include "tests/inventory/four_sites.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;
using namespace inventory::testing;

constexpr int kDriverSeconds = 180;  // bound on the whole browser session
constexpr char kTitle[] = "Four sites";
constexpr char kReaderRole[] = "nodulex_reader";
constexpr char kClickedMac[] = "001b-214d-0010";  // north's pc10
constexpr char kHostileText[] = "<script";        // finds the two hosts with hostile names
constexpr int kWideWindow = 1280;
constexpr int kPhoneWindow = 390;
// The hosts of the four sites by their addresses' numbers.
const Strings kAddressOrder = {"10.1.0.2", "10.1.0.10",  "10.1.0.30", "10.2.0.5",  "10.2.0.8",
                               "10.3.0.1", "10.3.0.200", "10.4.0.20", "10.4.0.21", "10.4.0.100"};

class InventoryBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        const std::string playwright =
            SourceDir() + "/tests/gateway/browser/node_modules/playwright-core/package.json";
        struct stat status {};
        ASSERT_EQ(stat(playwright.c_str(), &status), 0)
            << "playwright-core is not installed: run npm ci in tests/gateway/browser";
        ASSERT_EQ(stat((BinDir() + "/NX_Inventory.cgi").c_str(), &status), 0)
            << "NX_Inventory.cgi not built";
    }

    // A click on a MAC led to its host page, whose timeline has one bar per interval the store's
    // sightings of it span; the site's overview has one point per scan of the last week.
    static void CheckPictures(history::InventoryStore& store,
                              const std::map<std::string, ShownPage>& pages) {
        ASSERT_EQ(pages.count("host"), 1u);
        ASSERT_EQ(pages.count("overview"), 1u);
        const ShownPage& host = pages.at("host");
        EXPECT_NE(host.url.find(std::string("host=") + kClickedMac), std::string::npos) << host.url;
        history::HostHistory history;
        ASSERT_TRUE(history::QueryHistory(store, *history::ParseHistoryKey(kClickedMac),
                                          std::string(kSiteNorth), history)
                        .ok());
        ASSERT_FALSE(history.sightings.empty());
        std::vector<Strings> bars;
        for (const inventory::TimeSpan& span : inventory::PresenceSpans(
                 history.sightings, 0, static_cast<history::Seconds>(std::time(nullptr)))) {
            bars.push_back({history::IsoUtc(span.from), history::IsoUtc(span.to)});
        }
        EXPECT_EQ(host.bars, bars);
        EXPECT_EQ(host.sightings.size(), history.sightings.size());

        const ShownPage& overview = pages.at("overview");
        std::vector<history::ScanSummary> scans;
        const auto now = static_cast<history::Seconds>(std::time(nullptr));
        ASSERT_TRUE(store.Scans(now - 7 * kDay, std::string(kSiteNorth), scans).ok());
        std::vector<Strings> points;
        for (const history::ScanSummary& scan : scans) {
            if (!scan.watch) {
                points.push_back({history::IsoUtc(scan.started), std::to_string(scan.rows)});
            }
        }
        EXPECT_FALSE(points.empty());
        EXPECT_EQ(overview.points, points);
    }

    // Serves the page with `config` as its NX_Inventory.conf and drives Chromium through it;
    // checks what every page showed. `footer` is what the page names the database by.
    void BrowseFourSites(history::InventoryStore& store, const std::string& config,
                         const std::string& name, const std::string& footer) {
        // A namespace of the test's own, with a loopback and a resolver at 127.0.0.1: nothing
        // the browser does leaves the machine.
        TestLan lan("nxi" + std::to_string(getpid()) + name.substr(0, 1), 1);
        ASSERT_TRUE(lan.ok()) << "the test LAN did not come up";
        const std::string ns = lan.Env("SCAN_NS");
        WorkDir webDir;
        webDir.Write("inventory.conf", config);
        WebServer server(ns, webDir.path(), {"--inventory", webDir.File("inventory.conf")});
        ASSERT_TRUE(server.WaitReady(ns, 10s)) << webDir.Read("serve.log");

        const std::string screenshot = ArtifactDir() + "/inventory-" + name + ".png";
        const std::string hostShot = ArtifactDir() + "/inventory-host-" + name + ".png";
        const std::string overviewShot = ArtifactDir() + "/inventory-overview-" + name + ".png";
        unlink(screenshot.c_str());
        const DriverRun run =
            RunBrowserDriver(ns, "inventory.mjs",
                             {"--url", WebAddress("/inventory/"), "--site", kSiteSouth, "--text",
                              "intel", "--hostile", kHostileText, "--screenshot", screenshot,
                              "--mac", kClickedMac, "--host-screenshot", hostShot, "--overview",
                              kSiteNorth, "--overview-screenshot", overviewShot},
                             kDriverSeconds);
        ASSERT_EQ(run.status, 0) << run.output << webDir.Read("serve.log");
        const auto pages = ReadSession(run.output);
        for (const char* page : {"all", "site", "text", "sorted", "reversed", "filtered"}) {
            ASSERT_EQ(pages.count(page), 1u) << page << "\n" << run.output;
        }

        // Every site's hosts, with the names from the network shown as the text they are.
        const ShownPage& all = pages.at("all");
        EXPECT_EQ(all.url, "/inventory/NX_Inventory.cgi");  // /inventory/ leads there
        for (const auto& [page, shown] : pages) {
            EXPECT_EQ(shown.status, 200) << page;
            EXPECT_EQ(shown.cache, "no-store") << page;
            const std::string title =
                page == "host"       ? std::string("Host ") + kClickedMac + " at north - " + kTitle
                : page == "overview" ? std::string("Site north - ") + kTitle
                                     : std::string(kTitle);
            EXPECT_EQ(shown.title, title) << page << ": a name's script ran";
            EXPECT_EQ(shown.scripts, 0) << page;
        }
        EXPECT_EQ(all.options, (Strings{"", kSiteEast, kSiteNorth, kSiteSouth, kSiteWest}));
        ASSERT_EQ(all.hosts.size(), static_cast<std::size_t>(kFourSitesHosts)) << run.output;
        Strings sites = Column(all.hosts, 0);
        sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
        EXPECT_EQ(sites, kFourSites);
        const auto hostile =
            std::find_if(all.hosts.begin(), all.hosts.end(),
                         [](const Strings& cells) { return cells[1] == "10.1.0.30"; });
        ASSERT_NE(hostile, all.hosts.end());
        EXPECT_EQ((*hostile)[4], kLatinMakerShown);
        EXPECT_EQ((*hostile)[5], kQuotedName);
        EXPECT_EQ((*hostile)[6], kScriptName);
        ASSERT_EQ(hostile->size(), 13u);
        EXPECT_EQ((*hostile)[9], kDhcpName);
        EXPECT_EQ((*hostile)[10], "&#x3C;b&#x3E; ?[31m");
        // A host known by its mDNS name alone shows it, marked, and what it announced as text.
        const auto phone =
            std::find_if(all.hosts.begin(), all.hosts.end(),
                         [](const Strings& cells) { return cells[1] == "10.4.0.20"; });
        ASSERT_NE(phone, all.hosts.end());
        ASSERT_EQ(phone->size(), 13u);
        EXPECT_EQ((*phone)[6], std::string(kMdnsName) + " mDNS");
        EXPECT_EQ((*phone)[11], std::string("_companion-link._tcp ") + kServiceInstance);
        EXPECT_EQ((*phone)[12], "fe80::20");
        EXPECT_EQ(all.changes.size(), 11u) << run.output;
        EXPECT_EQ(all.changes.front()[2], "renamed");
        EXPECT_EQ(all.footer.rfind(footer, 0), 0u) << all.footer;
        EXPECT_TRUE(all.notes.empty());

        // The site filter, then the text filter, narrow both tables.
        const ShownPage& site = pages.at("site");
        EXPECT_NE(site.url.find("site=south"), std::string::npos) << site.url;
        EXPECT_EQ(Column(site.hosts, 0), (Strings{kSiteSouth, kSiteSouth}));
        EXPECT_EQ(Column(site.changes, 1), (Strings{kSiteSouth, kSiteSouth, kSiteSouth}));
        const ShownPage& text = pages.at("text");
        EXPECT_EQ(Column(text.hosts, 1), (Strings{"10.1.0.10", "10.2.0.8", "10.4.0.21"}));
        EXPECT_EQ(Column(text.hosts, 4), (Strings(3, "Intel Corporate")));
        EXPECT_EQ(text.count, "3 of 10 hosts at 4 sites");

        // A click on the address heading sorts by the addresses' numbers, a second turns it.
        const ShownPage& sorted = pages.at("sorted");
        EXPECT_EQ(Column(sorted.hosts, 1), kAddressOrder);
        ASSERT_GE(sorted.head.size(), 2u);
        EXPECT_EQ(sorted.head[1], "Address \u25b2");
        const ShownPage& reversed = pages.at("reversed");
        EXPECT_EQ(Column(reversed.hosts, 1), Strings(kAddressOrder.rbegin(), kAddressOrder.rend()));
        EXPECT_NE(reversed.url.find("sort=ip&order=desc"), std::string::npos) << reversed.url;

        CheckPictures(store, pages);
        CheckLayout(run.output);
        CheckFiltersAndFiles(pages.at("filtered"), run.output);

        struct stat status {};
        ASSERT_EQ(stat(screenshot.c_str(), &status), 0) << "no screenshot";
        EXPECT_GT(status.st_size, 0);
        std::printf("screenshot: %s\n", screenshot.c_str());
    }

    // At 1280 pixels no heading ends beyond the window, nor does the page scroll sideways; at
    // 390 every host's address and state are in view.
    static void CheckLayout(const std::string& output) {
        const auto fit = SessionFacts(output, "fit");
        ASSERT_EQ(fit.size(), 1u) << output;
        ASSERT_EQ(fit[0].size(), 3u);
        EXPECT_LE(std::stoi(fit[0][0]), kWideWindow);
        EXPECT_LE(std::stoi(fit[0][1]), std::stoi(fit[0][0])) << "a heading ends off-screen";
        EXPECT_LE(std::stoi(fit[0][2]), std::stoi(fit[0][0])) << "the page scrolls sideways";
        const auto phone = SessionFacts(output, "phone");
        ASSERT_EQ(phone.size(), 1u) << output;
        ASSERT_EQ(phone[0].size(), 3u);
        EXPECT_EQ(phone[0][0], phone[0][1]) << "hosts whose address or state is out of view";
        EXPECT_EQ(std::stoi(phone[0][1]), kFourSitesHosts);
        EXPECT_LE(std::stoi(phone[0][2]), kPhoneWindow);
    }

    // The state, kind and text filters narrow both tables; the CSV and JSON files hold the rows
    // shown, the hostile names as the text they are.
    static void CheckFiltersAndFiles(const ShownPage& filtered, const std::string& output) {
        EXPECT_NE(filtered.url.find("state=present"), std::string::npos) << filtered.url;
        EXPECT_NE(filtered.url.find("kind=new"), std::string::npos) << filtered.url;
        EXPECT_EQ(filtered.title, kTitle);
        const Strings addresses = {"10.1.0.30", "10.4.0.20"};
        EXPECT_EQ(Column(filtered.hosts, 1), addresses);
        EXPECT_EQ(Column(filtered.hosts, 2), (Strings{"present", "present, random MAC"}));
        ASSERT_FALSE(filtered.changes.empty());
        for (const Strings& change : filtered.changes) {
            EXPECT_EQ(change.at(2), "new");
            EXPECT_NE(std::find(addresses.begin(), addresses.end(), change.at(3)), addresses.end());
        }

        std::map<std::string, std::vector<Strings>> rows;
        for (Strings& row : SessionFacts(output, "row")) {
            const std::string table = row.front();
            row.erase(row.begin());
            rows[table].push_back(std::move(row));
        }
        const auto files = SessionFacts(output, "file");
        ASSERT_EQ(files.size(), 3u) << output;
        for (const Strings& file : files) {
            ASSERT_EQ(file.size(), 4u);
            const bool json = file[0] == "json";
            EXPECT_EQ(file[2], json ? "application/json" : "text/csv; charset=utf-8");
            // The header comes from a second request, which may fall in the next second: the
            // file's name holds the time of its request.
            const auto untimed = [](std::string text) {
                std::replace_if(
                    text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }, '0');
                return text;
            };
            EXPECT_EQ(untimed(file[3]), untimed("attachment; filename=\"" + file[1] + "\""));
            EXPECT_EQ(file[1].rfind(json ? "nodulex-inventory-" : "nodulex-", 0), 0u) << file[1];
        }
        // CSV: a header, then the rows as the page shows them (the host name unmarked).
        const auto& csvHosts = rows["csv-hosts"];
        ASSERT_EQ(csvHosts.size(), 3u) << output;
        EXPECT_EQ(csvHosts[0].at(1), "ip");
        EXPECT_EQ(csvHosts[1].at(1), "10.1.0.30");
        EXPECT_EQ(csvHosts[1].at(4), kLatinMakerShown);
        EXPECT_EQ(csvHosts[1].at(5), kQuotedName);
        EXPECT_EQ(csvHosts[1].at(6), kScriptName);
        EXPECT_EQ(csvHosts[2].at(1), "10.4.0.20");
        EXPECT_EQ(csvHosts[2].at(7), kMdnsName);
        const auto& csvChanges = rows["csv-changes"];
        ASSERT_EQ(csvChanges.size(), filtered.changes.size() + 1) << output;
        for (std::size_t i = 0; i < filtered.changes.size(); ++i) {
            EXPECT_EQ(csvChanges[i + 1].at(2), "new");
            EXPECT_EQ(csvChanges[i + 1].at(3), filtered.changes[i].at(3));
        }
        // JSON: both tables.
        const auto& jsonHosts = rows["json-hosts"];
        ASSERT_EQ(jsonHosts.size(), 2u) << output;
        EXPECT_EQ(jsonHosts[0], (Strings{"10.1.0.30", "present", kScriptName, kQuotedName}));
        EXPECT_EQ(jsonHosts[1].at(0), "10.4.0.20");
        EXPECT_EQ(rows["json-changes"].size(), filtered.changes.size());
    }
};

TEST_F(InventoryBrowserTest, ChromiumShowsAndFiltersTheFourSitesOfAnSqliteInventory) {
    WorkDir dataDir;
    history::StoreStatus status;
    // Held open as the daemon holds it while the page reads.
    const auto store = history::SqliteInventoryStore::Open(
        dataDir.File("Nodulex.db"), history::SqliteInventoryStore::Access::kWrite, status);
    ASSERT_NE(store, nullptr) << status.message;
    WriteFourSites(*store, static_cast<history::Seconds>(std::time(nullptr)));
    BrowseFourSites(*store,
                    "database = " + dataDir.File("Nodulex.db") + "\ntitle = " + kTitle + "\n",
                    "sqlite", "Database Nodulex.db, read at ");
}

TEST_F(InventoryBrowserTest, ChromiumShowsAndFiltersTheFourSitesOfAPostgresInventory) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    std::string error;
    const auto server = nodulex::testing::PostgresServer::Start(error);
    ASSERT_NE(server, nullptr) << error;
    history::StoreStatus status;
    const auto store = history::PostgresInventoryStore::Open(
        server->ConnInfo(), history::PostgresInventoryStore::Access::kWrite, status);
    ASSERT_NE(store, nullptr) << status.message;
    WriteFourSites(*store, static_cast<history::Seconds>(std::time(nullptr)));
    // The page reads with a role that may only read, named by a key=value string.
    ASSERT_TRUE(server->CreateRole(kReaderRole)) << server->Log();
    ASSERT_TRUE(server->GrantReader("nodulex", kReaderRole)) << server->Log();
    const std::string conninfo = server->ConnInfo("nodulex", kReaderRole);
    ASSERT_EQ(conninfo.find("postgresql://"), std::string::npos);
    BrowseFourSites(*store, "database = " + conninfo + "\ntitle = " + kTitle + "\n", "postgres",
                    "Database PostgreSQL database nodulex, read at ");
}

}  // namespace
}  // namespace nodulex::lan
