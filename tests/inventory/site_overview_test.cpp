// The overview of a site, made from the real SQLite inventory of four sites: its counts, its
// charts' points against the scans and changes the store holds, and the requests it refuses.
#include "inventory/site_overview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_fixture.h"
#include "history/query_terms.h"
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

// The end of the 7 and 90 day windows below, and the time given to the overview built by hand in
// the last test.
constexpr history::Seconds kNow = kFourSitesNow;

class SiteOverviewTest : public FourSitesPageTest {
  protected:
    // The chart with `id` of `page`.
    static std::string Chart(const std::string& page, const std::string& id) {
        // Looks for the whole start of the tag, so the same id elsewhere on the page is not taken
        // for the chart. The closing quote is not part of the search, so the first chart whose id
        // begins with the given one is found. The text returned stops before the closing tag,
        // which keeps the points of later charts out of it.
        const std::size_t at = page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + id);
        return at == std::string::npos ? "" : page.substr(at, page.find("</svg>", at) - at);
    }
};

// Works out the expected points from the store's own records and compares them with what the page
// drew, for each of the four sites. Site names go into the query unescaped here, so they must be
// plain in a URL.
TEST_F(SiteOverviewTest, ItsChartsPointsAreTheScansHostCountsAndTheDaysChanges) {
    for (const std::string& site : kFourSites) {
        const CgiResponse response = Get("overview=" + site);
        ASSERT_EQ(response.status, kStatusOk) << response.body;
        const std::string& page = response.body;
        std::vector<history::ScanSummary> scans;
        // Read once for the longer window; the loop below narrows the same list to 7 days for the
        // shorter chart.
        ASSERT_TRUE(store_->Scans(kNow - 90 * kDay, site, scans).ok());
        for (const auto& [id, days] : std::vector<std::pair<std::string, history::Seconds>>{
                 {"hosts-7d", 7}, {"hosts-90d", 90}}) {
            Strings at, value;
            for (const auto& scan : scans) {
                // Watch scans give no point. A scan that started exactly at the edge of the window
                // still counts.
                if (!scan.watch && scan.started >= kNow - days * kDay) {
                    at.push_back(history::IsoUtc(scan.started));
                    value.push_back(std::to_string(scan.rows));
                }
            }
            // Without this, a chart with no points would match an empty list of scans and the test
            // would prove nothing.
            ASSERT_FALSE(at.empty()) << site << " " << id;
            const std::string chart = Chart(page, id);
            // Lists are compared in order, so the points must also follow the order in which the
            // store returns the scans.
            EXPECT_EQ(Attributes(chart, "circle", "data-at"), at) << site << " " << id;
            EXPECT_EQ(Attributes(chart, "circle", "data-value"), value) << site << " " << id;
        }
        std::vector<history::ChangeRecord> changes;
        ASSERT_TRUE(store_->ChangesSince(kNow - 90 * kDay, site, changes).ok());
        int news = 0;
        for (const auto& change : changes) {
            news += change.change.kind == history::ChangeKind::kNew ? 1 : 0;
        }
        int drawn = 0;
        // Adds up the points of all days. The sum shows that no new host is lost or counted twice;
        // which day a change falls on is tested separately with ChangesPerDay.
        for (const std::string& count :
             Attributes(Chart(page, "new-per-day"), "circle", "data-value")) {
            drawn += std::stoi(count);
        }
        EXPECT_EQ(drawn, news) << site;
        // A window of 90 days that starts in the middle of a day touches 91 calendar days, as the
        // first and the last both get a point. Days without changes are drawn too, as zero.
        EXPECT_EQ(Attributes(Chart(page, "new-per-day"), "circle", "data-at").size(), 91u);
    }
}

TEST_F(SiteOverviewTest, CountsItsHostsAtTheTop) {
    const std::string page = Get("overview=north").body;
    std::vector<history::HostRecord> hosts;
    ASSERT_TRUE(store_->Hosts(std::string(kSiteNorth), hosts).ok());
    std::size_t present = 0, gone = 0;
    // Each host adds to exactly one of the two counts, so together they make up all hosts of the
    // site.
    for (const auto& record : hosts) {
        (record.host.gone ? gone : present) += 1;
    }
    EXPECT_NE(page.find("<span id=\"present\">Present: <b>" + std::to_string(present) + "</b>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<span id=\"gone\">Gone: <b>" + std::to_string(gone) + "</b>"),
              std::string::npos);
    // For these two only the presence of the count is checked, not its number.
    EXPECT_NE(page.find("<span id=\"new-24h\">"), std::string::npos);
    EXPECT_NE(page.find("<span id=\"random\">"), std::string::npos);
    // The inventory page leads to every site's overview.
    const std::string main = Get("").body;
    for (const std::string& site : kFourSites) {
        EXPECT_NE(main.find("href=\"?overview=" + site + "\""), std::string::npos) << site;
    }
}

TEST_F(SiteOverviewTest, ChangesPerDayHasAPointForEachDayOfUtcAndOnlyItsKind) {
    // Days counted from since's; one past now's day is no point.
    const std::vector<history::SiteSummary::DayCount> days = {
        {1, history::ChangeKind::kNew, 2},
        {1, history::ChangeKind::kGone, 5},
        {3, history::ChangeKind::kNew, 1},
    };
    // The start, 100 seconds into day 4, is taken back to that day's beginning, so index 1 is day
    // 5 with its 2 new hosts, and the 5 gone ones are left out. Days 4 and 6 have no entry and get
    // zero. Index 3 would be day 7, after now's day 6, and is dropped.
    EXPECT_EQ(ChangesPerDay(days, history::ChangeKind::kNew, 4 * kDay + 100, 6 * kDay + 5),
              (std::vector<ChartPoint>{{4 * kDay, 0}, {5 * kDay, 2}, {6 * kDay, 0}}));
}

// An empty, unprintable or overlong name is a bad request, while a well-formed name that the store
// does not know is not found. That second page repeats the name, so it has to be escaped there.
TEST_F(SiteOverviewTest, RefusesWhatNamesNoSiteWithAClearPageAndEscapesSiteNames) {
    struct Case {
        std::string query;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"overview=", kStatusBadRequest, "names no site"},
        {"overview=%0A", kStatusBadRequest, "names no site"},
        {"overview=" + std::string(100, 's'), kStatusBadRequest, "names no site"},
        {"overview=%3Cscript%3E", kStatusNotFound, "no site &lt;script&gt;"},
    };
    for (const Case& c : cases) {
        const CgiResponse response = Get(c.query);
        EXPECT_EQ(response.status, c.status) << c.query;
        EXPECT_NE(response.body.find(c.says), std::string::npos) << c.query << response.body;
        EXPECT_EQ(response.body.find("<script"), std::string::npos);
    }
    // Filled in by hand, without the store, so that the page can be made for a site name with
    // markup, a quote and an ampersand in it.
    OverviewContent content;
    content.title = "<T>";
    content.site = "<s>\"&";
    content.now = kNow;
    const std::string page = SiteOverview(content);
    EXPECT_EQ(page.find("<s>"), std::string::npos);
    EXPECT_NE(page.find("Site &lt;s&gt;&quot;&amp;"), std::string::npos);
    // The links on the inventory page are written by another function, so their escaping needs its
    // own check.
    EXPECT_EQ(SiteOverviewLinks({"<s>"}).find("<s>"), std::string::npos);
}

}  // namespace
}  // namespace nodulex::inventory
