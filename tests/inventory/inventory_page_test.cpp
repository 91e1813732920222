// The page made from a real SQLite inventory of four sites, written by the store as the
// daemons write it, and the answers of a page that cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "history/history_fixture.h"
#include "inventory/inventory_config.h"
#include "inventory/inventory_page.h"
#include "inventory/page_export.h"
#include "inventory/page_limits.h"
#include "inventory/page_response.h"
#include "inventory/request_handling.h"
#include "tests/inventory/four_sites.h"
#include "tests/inventory/page_reading.h"

namespace nodulex::inventory {
namespace {

using namespace inventory::testing;
using Strings = std::vector<std::string>;

constexpr history::Seconds kNow = 1'750'000'000;  // 2025-06-15T15:06:40Z

class InventoryPageTest : public history::testing::HistoryFolder {
  protected:
    void SetUp() override {
        HistoryFolder::SetUp();
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        WriteFourSites(*store, kNow);
        Configure("database = " + File(history::kDefaultDatabase) + "\ntitle = Example sites\n");
    }

    void Configure(const std::string& text) const { Write(kConfigFile, text); }

    CgiResponse Get(const std::string& query, const char* method = "GET") {
        const HandledRequest handled =
            HandleInventoryRequest({std::string(method), query}, File(kConfigFile), kNow);
        operatorMessage_ = handled.operatorMessage;
        return ParseCgiResponse(handled.response);
    }

    // The hosts' addresses in the order the page shows them.
    Strings Addresses(const std::string& query) {
        const CgiResponse response = Get(query);
        EXPECT_EQ(response.status, kStatusOk) << query << "\n" << response.body;
        return Column(TableRows(response.body, "hosts"), 1);
    }

    std::string operatorMessage_;
};

TEST_F(InventoryPageTest, ShowsEveryHostOfTheFourSitesAndTheWeeksChangesNewestFirst) {
    const CgiResponse response = Get("");
    ASSERT_TRUE(response.whole);
    EXPECT_EQ(response.status, kStatusOk);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.Header("Cache-Control"), "no-store");
    EXPECT_EQ(operatorMessage_, "");
    const std::string& page = response.body;
    EXPECT_NE(page.find("<title>Example sites</title>"), std::string::npos);

    const auto hosts = TableRows(page, "hosts");
    ASSERT_EQ(hosts.size(), static_cast<std::size_t>(kFourSitesHosts)) << page;
    EXPECT_EQ(Column(hosts, 0), (Strings{"east", "east", "north", "north", "north", "south",
                                         "south", "west", "west", "west"}));
    EXPECT_EQ(Column(hosts, 1),
              (Strings{"10.3.0.1", "10.3.0.200", "10.1.0.2", "10.1.0.10", "10.1.0.30", "10.2.0.5",
                       "10.2.0.8", "10.4.0.20", "10.4.0.21", "10.4.0.100"}));
    // Every column of one host: site, address, state, MAC, maker, names, first and last seen in
    // UTC, and what its DHCP request said.
    EXPECT_EQ(hosts[3],
              (Strings{"north", "10.1.0.10", "present", "001b-214d-0010", "Intel Corporate",
                       "NORTH10", "pc10.north.example", "2025-06-12T15:06:40Z",
                       "2025-06-15T14:06:40Z", "pc10", "MSFT 5.0", "", ""}));
    EXPECT_EQ(hosts[0][9], "") << "no DHCP request heard";
    // What the printer announced: its kind and services, its IPv6 addresses on its line; its
    // host name is shown before its mDNS name.
    EXPECT_EQ(hosts[2][6], "printer.north.example");
    EXPECT_EQ(hosts[2][11], "printer: _ipp._tcp Printer 2F, _http._tcp");
    EXPECT_EQ(hosts[2][12], "fe80::250:56ff:fe00:2 fd00::2");
    EXPECT_EQ(hosts[2][2], "gone");
    EXPECT_EQ(hosts[7][2], "present, random MAC");
    EXPECT_EQ(hosts[1][3], "");  // a ping row has no MAC
    EXPECT_NE(page.find("<p id=\"host-count\">10 of 10 hosts at 4 sites</p>"), std::string::npos);
    for (const std::string& site : kFourSites) {
        EXPECT_NE(page.find("<option value=\"" + site + "\">" + site + "</option>"),
                  std::string::npos)
            << site;
    }

    // The last week: east's hosts are older, its gateway's new name is not.
    const auto changes = TableRows(page, "changes");
    EXPECT_EQ(Column(changes, 2), (Strings{"renamed", "moved", "gone", "random", "new", "new",
                                           "new", "new", "new", "new", "new"}));
    EXPECT_EQ(changes[0],
              (Strings{"2025-06-15T14:56:40Z", "east", "renamed", "10.3.0.1", "0000-0c00-0301",
                       "Cisco Systems, Inc", "", "gateway.east.example", "name gw.east.example"}));
    EXPECT_EQ(changes[1][8], "address 10.2.0.7");
    EXPECT_NE(page.find("<h2>Changes since 2025-06-08T15:06:40Z</h2>"), std::string::npos);
}

TEST_F(InventoryPageTest, NamesFromTheNetworkAreShownAsTextNeverAsMarkup) {
    const std::string page = Get("").body;
    EXPECT_TRUE(ValidUtf8(page));
    // The page has no script of its own, so any script element would be a name's.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    const auto hosts = TableRows(page, "hosts");
    ASSERT_EQ(hosts.size(), 10u);
    EXPECT_EQ(hosts[4][6], "&lt;script&gt;document.title='owned'&lt;/script&gt;");
    EXPECT_EQ(hosts[4][5], "A&amp;B&quot;Q'&lt;i&gt;");
    EXPECT_EQ(hosts[4][4], "Caf\xc3\xa9 \xc3\xbf&lt;b&gt;");  // Latin-1 bytes as their letters
    EXPECT_EQ(hosts[4][9], "&lt;img src=x onerror=alert(1)&gt;");
    EXPECT_EQ(hosts[4][10], "&amp;#x3C;b&amp;#x3E; ?[31m");
    EXPECT_EQ(page.find("<img"), std::string::npos);
    // A host without a host name shows its mDNS name, marked as one, and its services.
    EXPECT_EQ(hosts[7][6],
              "&lt;svg onload=alert(2)&gt;.local <span class=\"mdns\" title=\"name from multicast "
              "DNS\">mDNS</span>");
    EXPECT_EQ(hosts[7][11],
              "_companion-link._tcp &quot;2F&quot; &lt;script&gt;alert(3)&lt;/script&gt; &amp; co");
    EXPECT_EQ(page.find("<svg"), std::string::npos);

    // What a person typed comes back escaped too, in the form and in the sorting links.
    const std::string typed = Get("text=%22%3E%3Cscript%3E&sort=mac").body;
    EXPECT_EQ(typed.find("<script"), std::string::npos);
    EXPECT_NE(typed.find("value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);
    EXPECT_NE(typed.find("href=\"?text=%22%3E%3Cscript%3E&amp;sort=mac&amp;order=desc\""),
              std::string::npos);

    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"<script>", "&lt;script&gt;"},
        {"a&b", "a&amp;b"},
        {"\"q\" 'p'", "&quot;q&quot; 'p'"},
        {"tab\tline\nend\r", "tab?line?end?"},
        {std::string("nul\0x", 5), "nul?x"},
        {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 as it is
        {"\xff\xfe", "\xc3\xbf\xc3\xbe"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"&#x3C;b&#x3E;", "&amp;#x3C;b&amp;#x3E;"},  // an entity stays the text it is
        {"MSFT 5.0\x1b[31m", "MSFT 5.0?[31m"},
        {"\xe2\x80\xae"
         "exe.txt",
         "\xe2\x80\xae"
         "exe.txt"},  // a reversing mark stays text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PageText(c.text), c.shown) << c.text;
    }
    // A site's name in the filter's options and a title from the configuration alike.
    PageContent content;
    content.title = "<T&>";
    content.sites = {"<s>\"&"};
    const std::string built = InventoryPage({}, content);
    EXPECT_NE(built.find("<option value=\"&lt;s&gt;&quot;&amp;\">&lt;s&gt;&quot;&amp;</option>"),
              std::string::npos);
    EXPECT_NE(built.find("<h1>&lt;T&amp;&gt;</h1>"), std::string::npos);
}

TEST_F(InventoryPageTest, FiltersAndSortsByTheQueryString) {
    struct Case {
        std::string query;
        Strings addresses;
    };
    const Case cases[] = {
        {"site=south", {"10.2.0.5", "10.2.0.8"}},
        {"site=west&sort=ip&order=desc", {"10.4.0.100", "10.4.0.21", "10.4.0.20"}},
        {"text=INTEL", {"10.1.0.10", "10.2.0.8", "10.4.0.21"}},
        {"text=00%3A1b%3A21", {"10.1.0.10", "10.2.0.8", "10.4.0.21"}},
        {"text=.north.", {"10.1.0.2", "10.1.0.10"}},
        {"text=%3Cscript", {"10.1.0.30", "10.4.0.20"}},
        // What multicast DNS, DNS-SD and the IPv6 neighbours told is searched too.
        {"text=PRINTER-2F.local", {"10.1.0.2"}},
        {"text=_companion", {"10.4.0.20"}},
        {"text=fd00%3A%3A2", {"10.1.0.2"}},
        {"sort=services&order=desc&site=north", {"10.1.0.2", "10.1.0.10", "10.1.0.30"}},
        {"sort=ipv6&site=west", {"10.4.0.21", "10.4.0.100", "10.4.0.20"}},
        {"site=north&text=printer", {"10.1.0.2"}},
        {"site=south&text=printer", {}},
        {"site=nowhere", {}},
        {"sort=last&order=desc",
         {"10.3.0.1", "10.3.0.200", "10.2.0.5", "10.2.0.8", "10.1.0.10", "10.1.0.30", "10.4.0.20",
          "10.4.0.21", "10.4.0.100", "10.1.0.2"}},
        {"sort=state&order=desc&site=north", {"10.1.0.2", "10.1.0.10", "10.1.0.30"}},
        {"sort=name&text=.example",
         {"10.3.0.1", "10.4.0.21", "10.2.0.8", "10.1.0.10", "10.3.0.200", "10.1.0.2", "10.2.0.5",
          "10.4.0.100"}},
        // A host without a host name sorts by its mDNS name.
        {"sort=name&site=west&order=desc", {"10.4.0.100", "10.4.0.21", "10.4.0.20"}},
        // An unknown column or order: the default order, with a note.
        {"site=east&sort=password&order=sideways", {"10.3.0.1", "10.3.0.200"}},
        // The state filter, alone and with the others.
        {"state=gone", {"10.1.0.2"}},
        {"state=random", {"10.4.0.20"}},
        {"state=present&site=north", {"10.1.0.10", "10.1.0.30"}},
        {"state=present&text=intel&sort=ip&order=desc", {"10.4.0.21", "10.2.0.8", "10.1.0.10"}},
        {"state=gone&site=south", {}},
        {"state=lost&site=south", {"10.2.0.5", "10.2.0.8"}},  // ignored, with a note
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Addresses(c.query), c.addresses) << c.query;
    }
    const std::string noted = Get("sort=password").body;
    EXPECT_NE(noted.find("<p class=\"note\">Ignored sort &quot;password&quot;"), std::string::npos);

    // The filter shows what the page is filtered by, and every link keeps the filters.
    const std::string page = Get("site=nowhere&text=pc").body;
    EXPECT_NE(page.find("<option value=\"nowhere\" selected>nowhere</option>"), std::string::npos);
    EXPECT_NE(page.find("<p id=\"host-count\">0 of 10 hosts at 4 sites</p>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"?site=nowhere&amp;text=pc&amp;sort=site&amp;order=desc\">Site"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"?site=nowhere&amp;text=pc&amp;sort=ip&amp;order=asc\">Address"),
              std::string::npos);
}

TEST_F(InventoryPageTest, TheChangesFeedFollowsSinceSiteAndText) {
    struct Case {
        std::string query;
        Strings kinds;
    };
    const Case cases[] = {
        {"since=30d",
         {"renamed", "moved", "gone", "random", "new", "new", "new", "new", "new", "new", "new",
          "new", "new"}},
        {"since=2h", {"renamed", "moved", "gone"}},
        {"since=%40" + std::to_string(kNow - 2 * kHour), {"renamed", "moved", "gone"}},
        {"site=north", {"gone", "new", "new", "new"}},
        {"site=east&since=4w", {"renamed", "new", "new"}},
        {"text=nas", {"moved", "new"}},
        {"text=10.2.0.7", {"moved", "new"}},  // the address it moved from
        {"since=never",
         {"renamed", "moved", "gone", "random", "new", "new", "new", "new", "new", "new", "new"}},
        {"kind=new&site=north", {"new", "new", "new"}},
        {"kind=gone", {"gone"}},
        {"kind=renamed&since=2h", {"renamed"}},
        {"kind=conflict", {}},
        {"kind=NEW&site=east", {"renamed"}},  // no kind: ignored, with a note
        // Sorted by any column, ties newest first; by time upwards, oldest first.
        {"csort=change&corder=asc&site=east&since=4w", {"new", "new", "renamed"}},
        {"csort=change&corder=desc&since=2h", {"renamed", "moved", "gone"}},
        {"csort=time&corder=asc&since=2h", {"gone", "moved", "renamed"}},
        {"csort=before&corder=desc&since=2h", {"renamed", "moved", "gone"}},
        {"csort=ip&corder=asc&since=2h", {"gone", "moved", "renamed"}},
    };
    for (const Case& c : cases) {
        const CgiResponse response = Get(c.query);
        EXPECT_EQ(response.status, kStatusOk) << c.query;
        EXPECT_EQ(Column(TableRows(response.body, "changes"), 2), c.kinds) << c.query;
    }
}

TEST_F(InventoryPageTest, ShowsAtMostItsBoundOfRowsAndSaysSo) {
    auto store = OpenStore();
    for (int site = 0; site < 3; ++site) {
        std::vector<history::ScanRow> rows;
        for (int i = 0; i < 2048; ++i) {
            history::ScanRow row;
            row.ip = "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            char mac[16];
            std::snprintf(mac, sizeof mac, "0050-56%02x-%04x", site, i);
            row.mac = mac;
            row.section = 1;
            rows.push_back(row);
        }
        history::SiteState state;
        ASSERT_TRUE(history::testing::WriteDerivedScan(*store, state, "big" + std::to_string(site),
                                                       kNow - kHour, rows)
                        .ok());
    }
    const std::string page = Get("").body;
    EXPECT_EQ(TableRows(page, "hosts").size(), kMaxHostsShown);
    EXPECT_EQ(TableRows(page, "changes").size(), kMaxChangesShown);
    EXPECT_NE(page.find("<p id=\"host-count\">6154 of 6154 hosts at 7 sites</p>"),
              std::string::npos);
    EXPECT_NE(page.find("id=\"hosts-cut\">Only the first 5000 hosts are shown"), std::string::npos);
    EXPECT_NE(page.find("id=\"changes-cut\">Only the newest 1000 changes are shown"),
              std::string::npos);
    // Narrowed below the bounds, nothing is cut.
    const std::string one = Get("site=big1&since=30m").body;
    EXPECT_EQ(TableRows(one, "hosts").size(), 2048u);
    EXPECT_EQ(one.find("-cut\""), std::string::npos);
}

TEST_F(InventoryPageTest, TheFooterNamesTheDatabaseWithoutItsFolderAndThePageFitsAPhone) {
    const std::string page = Get("").body;
    EXPECT_NE(page.find("<footer id=\"footer\">Database " + std::string(history::kDefaultDatabase) +
                        ", read at "),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find(File(history::kDefaultDatabase)), std::string::npos) << "a server path";
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
              std::string::npos);
}

TEST_F(InventoryPageTest, TheChangesHeadingsSortAndEveryLinkKeepsTheFilters) {
    const std::string page = Get("state=present&kind=new&csort=site&corder=asc").body;
    EXPECT_NE(page.find("<option value=\"present\" selected>present</option>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"new\" selected>new</option>"), std::string::npos);
    // The sorted column's heading turns the order round; time's first click is newest first.
    EXPECT_NE(page.find("<th aria-sort=\"ascending\"><a href=\"?state=present&amp;kind=new&amp;"
                        "sort=site&amp;order=asc&amp;csort=site&amp;corder=desc\">Site \u25b2"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"?state=present&amp;kind=new&amp;sort=site&amp;order=asc\">Time"),
              std::string::npos);
    // The hosts' headings and the exports keep the changes' order.
    EXPECT_NE(page.find("<a href=\"?state=present&amp;kind=new&amp;sort=ip&amp;order=asc&amp;"
                        "csort=site&amp;corder=asc\">Address"),
              std::string::npos);
    EXPECT_NE(
        page.find("<a id=\"csv-changes\" href=\"?state=present&amp;kind=new&amp;sort=site&amp;"
                  "order=asc&amp;csort=site&amp;corder=asc&amp;format=csv&amp;table=changes\">"),
        std::string::npos);
    EXPECT_NE(page.find("<p id=\"change-count\">7 changes, by Site upwards</p>"),
              std::string::npos);
    EXPECT_NE(page.find("name=\"csort\" value=\"site\""), std::string::npos);
}

// The lines of a CSV file without its CR LF ends.
Strings CsvLines(const std::string& body) {
    Strings lines;
    for (std::size_t from = 0; from < body.size();) {
        const std::size_t end = body.find("\r\n", from);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF";
        lines.push_back(body.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

TEST_F(InventoryPageTest, ExportsTheRowsShownAsCsvAndJsonFiles) {
    struct Case {
        std::string query;
        std::string type;
        std::string file;
        Strings lines;  // the CSV's, or what the JSON must hold
    };
    const std::string hostHeader =
        "site,ip,state,mac,maker,netbios_name,host_name,mdns_name,first_seen,last_seen,dhcp_name,"
        "vendor_class,services,ipv6";
    const Case cases[] = {
        {"site=north&text=%3Cscript&format=csv",
         "text/csv; charset=utf-8",
         "nodulex-hosts-20250615T150640Z.csv",
         {hostHeader,
          "north,10.1.0.30,present,0003-9300-0030,Caf\xc3\xa9 \xc3\xbf<b>,\"A&B\"\"Q'<i>\","
          "<script>document.title='owned'</script>,,2025-06-12T15:06:40Z,2025-06-15T14:06:40Z,"
          "<img src=x onerror=alert(1)>,&#x3C;b&#x3E; ?[31m,,"}},
        {"state=random&format=csv&table=hosts",
         "text/csv; charset=utf-8",
         "nodulex-hosts-20250615T150640Z.csv",
         {hostHeader,
          "west,10.4.0.20,\"present, random MAC\",da00-0000-0020,,,,<svg onload=alert(2)>.local,"
          "2025-06-15T10:06:40Z,2025-06-15T10:06:40Z,,,"
          "\"_companion-link._tcp \"\"2F\"\" <script>alert(3)</script> & co\",fe80::20"}},
        {"kind=gone&format=csv&table=changes",
         "text/csv; charset=utf-8",
         "nodulex-changes-20250615T150640Z.csv",
         {"time,site,change,ip,mac,maker,netbios_name,host_name,mdns_name,before"}},
        {"state=gone&kind=moved&format=json",
         "application/json",
         "nodulex-inventory-20250615T150640Z.json",
         {"\"hosts_total\": 1,", "\"changes_total\": 1,", "\"ip\": \"10.1.0.2\"",
          "\"ipv6\": [\"fe80::250:56ff:fe00:2\", \"fd00::2\"]", "\"change\": \"moved\"",
          "\"before\": \"address 10.2.0.7\""}},
        {"site=north&text=%3Cscript&format=json",
         "application/json",
         "nodulex-inventory-20250615T150640Z.json",
         {"\"netbios_name\": \"A&B\\\"Q'<i>\"", "\"mdns_name\": null", "\"ipv6\": []"}},
    };
    for (const Case& c : cases) {
        const CgiResponse response = Get(c.query);
        EXPECT_EQ(response.status, kStatusOk) << c.query;
        EXPECT_EQ(response.Header("Content-Type"), c.type) << c.query;
        EXPECT_EQ(response.Header("Content-Disposition"), "attachment; filename=\"" + c.file + "\"")
            << c.query;
        EXPECT_EQ(response.Header("Cache-Control"), "no-store");
        if (c.type == "application/json") {
            for (const std::string& held : c.lines) {
                EXPECT_NE(response.body.find(held), std::string::npos) << c.query << "\n"
                                                                       << held << "\n"
                                                                       << response.body;
            }
        } else if (c.lines.size() > 1) {
            EXPECT_EQ(CsvLines(response.body), c.lines) << c.query;
        } else {
            const Strings lines = CsvLines(response.body);
            ASSERT_EQ(lines.size(), 2u) << response.body;
            EXPECT_EQ(lines[0], c.lines[0]);
            EXPECT_EQ(lines[1].rfind(",north,gone,10.1.0.2,", std::string::npos), 20u) << lines[1];
        }
    }
    // HEAD: the headers alone.
    const CgiResponse head = Get("format=json", "HEAD");
    EXPECT_EQ(head.Header("Content-Type"), "application/json");
    EXPECT_EQ(head.body, "");
}

TEST(ExportRows, NoCellIsAFormulaAndNoTextEscapesItsString) {
    PageContent content;
    content.now = kNow;
    history::HostRecord host;
    host.site = "=cmd|' /C calc'!A0";
    host.host.ip = "10.0.0.1";
    host.host.hostName = "+1,2\"\n";
    host.host.vendor = "@SUM(A1)";
    host.host.netbiosName = "-2";
    host.host.dhcpName = "\"}]}<x>";
    content.hosts = {host, host};
    PageQuery query;
    query.format = PageFormat::kCsv;
    const Strings lines = CsvLines(ExportRows(query, content).body);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 20), "'=cmd|' /C calc'!A0,");
    EXPECT_NE(lines[1].find(",'@SUM(A1),'-2,\"'+1,2\"\"?\","), std::string::npos) << lines[1];
    query.format = PageFormat::kJson;
    const std::string json = ExportRows(query, content).body;
    EXPECT_NE(json.find("\"dhcp_name\": \"\\\"}]}<x>\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"host_name\": \"+1,2\\\"\\n\""), std::string::npos) << json;
}

TEST_F(InventoryPageTest, ReadsTheDatabaseWithoutChangingIt) {
    const std::string before = Read(history::kDefaultDatabase);
    ASSERT_FALSE(before.empty());
    for (const char* query : {"", "site=north", "sort=mac&order=desc", "since=30d"}) {
        EXPECT_EQ(Get(query).status, kStatusOk);
    }
    EXPECT_EQ(Read(history::kDefaultDatabase), before);
}

TEST_F(InventoryPageTest, AnswersThatAreNoInventoryFailClosedWithoutSecrets) {
    struct Case {
        std::string config;  // "" for none
        std::string method;
        std::string query;
        int status;
        std::string says;
    };
    const std::string database = File(history::kDefaultDatabase);
    const std::string good = "database = " + database + "\n";
    const Case cases[] = {
        {"", "GET", "", kStatusServerError,
         "The inventory page is not set up: NX_Inventory.conf: No such file or directory."},
        {"title = T\n", "GET", "", kStatusServerError,
         "The inventory page is not set up: NX_Inventory.conf: no database = line."},
        {"database = a.db\ndatabase = b.db\n", "HEAD", "", kStatusServerError, ""},
        {"database = " + File("missing.db") + "\n", "GET", "", kStatusUnavailable,
         "The inventory database cannot be opened. Database: missing.db. The web server's error "
         "log has the details."},
        {"database = " + File(kConfigFile) + "\n", "GET", "", kStatusServerError,
         "is damaged, or is no database."},
        // A password has no place in the file, which the web server's user reads.
        {"database = host=db.example password=hunter2 dbname=inv\n", "GET", "", kStatusServerError,
         "The inventory page is not set up: NX_Inventory.conf: database: "},
        {"database = postgresql://reader:hunter2@db.example/inv\n", "GET", "", kStatusServerError,
         "The inventory page is not set up: NX_Inventory.conf: database: "},
        // A server that is not there: named by its database alone, as the footer names it.
        {"database = host=" + File("no-socket") + " dbname=inv user=reader sslmode=disable\n",
         "GET", "", kStatusUnavailable,
         "The inventory database cannot be reached. Database: PostgreSQL database inv. The web "
         "server's error log has the details."},
        {good, "POST", "", kStatusMethodNotAllowed, "answers GET and HEAD only."},
        {good, "get", "", kStatusMethodNotAllowed, "answers GET and HEAD only."},
        {good, "GET", "text=" + std::string(kMaxQueryString, 'x'), kStatusUriTooLong,
         "The address of this page is too long."},
    };
    for (const Case& c : cases) {
        if (c.config.empty()) {
            std::remove(File(kConfigFile).c_str());
        } else {
            Configure(c.config);
        }
        const CgiResponse response = Get(c.query, c.method.c_str());
        const std::string label = c.method + " " + c.config;
        EXPECT_EQ(response.status, c.status) << label;
        EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8") << label;
        EXPECT_EQ(response.Header("Cache-Control"), "no-store") << label;
        if (c.method == "HEAD") {
            EXPECT_EQ(response.body, "") << label;
        } else {
            EXPECT_NE(response.body.find("<p id=\"error\">"), std::string::npos) << response.body;
            EXPECT_NE(response.body.find(c.says), std::string::npos) << response.body;
            EXPECT_NE(response.body.find("</html>"), std::string::npos) << label;
        }
        // Nor does the page say where on the server the database is: that is for the log.
        for (const std::string& secret :
             {std::string("hunter2"), std::string("host="), std::string("reader"),
              std::string("sslmode"), File("")}) {
            EXPECT_EQ(response.body.find(secret), std::string::npos) << label << response.body;
        }
        EXPECT_EQ(operatorMessage_.find("hunter2"), std::string::npos) << operatorMessage_;
        if (c.status == kStatusUnavailable) {
            EXPECT_NE(operatorMessage_.find(File("")), std::string::npos) << operatorMessage_;
        }
        EXPECT_EQ(response.headers.count("Allow"), c.status == kStatusMethodNotAllowed ? 1u : 0u)
            << label;
        if (c.status == kStatusMethodNotAllowed) {
            EXPECT_EQ(response.Header("Allow"), "GET, HEAD");
        }
    }
}

TEST_F(InventoryPageTest, HeadAnswersAsGetWithoutThePage) {
    const CgiResponse get = Get("site=north");
    const CgiResponse head = Get("site=north", "HEAD");
    EXPECT_EQ(head.status, kStatusOk);
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_TRUE(head.whole);
    EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace nodulex::inventory
