// The page of one host, made from the real SQLite inventory of four sites: the links that lead
// there, its picture of when it was seen, its tables, and the requests it refuses.
#include "inventory/host_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_fixture.h"
#include "inventory/inventory_config.h"
#include "inventory/page_response.h"
#include "inventory/request_handling.h"
#include "tests/inventory/chart_reading.h"
#include "tests/inventory/four_sites.h"
#include "tests/inventory/four_sites_pages.h"
#include "tests/inventory/page_reading.h"

namespace nodulex::inventory {
namespace {

using namespace inventory::testing;
using Strings = std::vector<std::string>;

constexpr history::Seconds kNow = kFourSitesNow;

using HostPageTest = FourSitesPageTest;

TEST_F(HostPageTest, EveryMacAndAddressOfTheTablesLinksToItsHostPage) {
    const std::string page = Get("").body;
    const auto hosts = TableRows(page, "hosts", true);
    ASSERT_EQ(hosts.size(), static_cast<std::size_t>(kFourSitesHosts));
    EXPECT_EQ(LinkOf(hosts[3][1]), "?host=10.1.0.10&amp;site=north");
    EXPECT_EQ(LinkOf(hosts[3][3]), "?host=001b-214d-0010&amp;site=north");  // after State
    for (const auto& row : TableRows(page, "changes", true)) {
        EXPECT_NE(LinkOf(row[3]), "") << row[3];
    }
    // A cell with no MAC stays empty; an escaped value keeps no markup in its link.
    EXPECT_EQ(HostLink(""), "");
    EXPECT_EQ(HostLink("<b>"), "&lt;b&gt;");
    EXPECT_EQ(
        HostLink("00:1B:21:4D:00:10", "a&b"),
        "<a class=\"host\" href=\"?host=001b-214d-0010&amp;site=a%26b\">00:1B:21:4D:00:10</a>");
}

TEST_F(HostPageTest, TheHostAndOverviewFootersNameTheDatabaseWithoutItsFolder) {
    for (const std::string query : {"host=001b-214d-0010", "overview=north"}) {
        const std::string page = Get(query).body;
        EXPECT_NE(page.find("Database Nodulex.db, read at"), std::string::npos) << query;
        EXPECT_EQ(page.find(File(history::kDefaultDatabase)), std::string::npos) << query;
    }
}

TEST_F(HostPageTest, ItsTimelineHasOneBarPerIntervalOfItsSightings) {
    for (const std::string host : {"001b-214d-0010", "001b-2100-0007", "10.3.0.200"}) {
        history::HostHistory history;
        ASSERT_TRUE(
            history::QueryHistory(*store_, *history::ParseHistoryKey(host), std::nullopt, history)
                .ok());
        ASSERT_FALSE(history.sightings.empty()) << host;
        const CgiResponse response = Get("host=" + host);
        ASSERT_EQ(response.status, kStatusOk) << response.body;
        const std::string& page = response.body;
        const std::size_t svg = page.find("<svg");
        ASSERT_NE(svg, std::string::npos);
        const std::string chart = page.substr(svg, page.find("</svg>") - svg);
        Strings froms, tos;
        for (const TimeSpan& span : PresenceSpans(history.sightings, 0, kNow)) {
            froms.push_back(history::IsoUtc(span.from));
            tos.push_back(history::IsoUtc(span.to));
        }
        EXPECT_EQ(Attributes(chart, "rect", "data-from"), froms) << host;
        EXPECT_EQ(Attributes(chart, "rect", "data-to"), tos) << host;
        EXPECT_NE(chart.find(" UTC</text>"), std::string::npos);
        EXPECT_EQ(TableRows(page, "sightings").size(), history.sightings.size());
        EXPECT_EQ(TableRows(page, "changes").size(), history.changes.size());
        EXPECT_FALSE(TableRows(page, "addresses").empty());
        EXPECT_FALSE(TableRows(page, "names").empty());
    }
}

TEST_F(HostPageTest, PresenceMergesSightingsThatOverlapAndKeepsTheGaps) {
    std::vector<history::Sighting> sightings(3);
    sightings[0].first = 100, sightings[0].last = 200;
    sightings[1].first = 150, sightings[1].last = 300;
    sightings[2].first = 500, sightings[2].last = 500;
    EXPECT_EQ(PresenceSpans(sightings, 0, 1000), (std::vector<TimeSpan>{{100, 300}, {500, 500}}));
}

TEST_F(HostPageTest, NamesFromTheNetworkStayTextOnItsPage) {
    // North's 10.1.0.30 carries the script, quoted and Latin-1 names.
    const std::string page = Get("host=10.1.0.30&site=north").body;
    EXPECT_TRUE(ValidUtf8(page));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;document.title='owned'&lt;/script&gt;"), std::string::npos);
}

TEST_F(HostPageTest, RefusesWhatNamesNoHostWithAClearPage) {
    struct Case {
        std::string query;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"host=", kStatusBadRequest, "host= takes a MAC"},
        {"host=pc10", kStatusBadRequest, "&quot;pc10&quot;"},
        {"host=%3Cscript%3E", kStatusBadRequest, "&lt;script&gt;"},
        {"host=10.1.0.256", kStatusBadRequest, "host= takes a MAC"},
        {"host=" + std::string(200, 'a'), kStatusBadRequest, "..."},
        {"host=001b-214d-0010&site=%0A", kStatusBadRequest, "no site name"},
        {"host=0000-0000-0001", kStatusNotFound, "knows nothing of 0000-0000-0001"},
        {"host=001b-214d-0010&site=east", kStatusNotFound, "knows nothing"},
    };
    for (const Case& c : cases) {
        const CgiResponse response = Get(c.query);
        EXPECT_EQ(response.status, c.status) << c.query;
        EXPECT_NE(response.body.find(c.says), std::string::npos) << c.query << response.body;
        EXPECT_EQ(response.body.find("<script"), std::string::npos);
    }
}

}  // namespace
}  // namespace nodulex::inventory
