// The overview of one site: how many hosts it has now, and as pictures how many each scan found
// over the last week and the last 90 days and how many came, went and clashed each day. The
// same program as the inventory page, asked with "overview=".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_store.h"
#include "inventory/svg_chart.h"

namespace nodulex::inventory {

inline constexpr char kOverviewParameter[] = "overview";
inline constexpr history::Seconds kOverviewShortDays = 7;
inline constexpr history::Seconds kOverviewLongDays = 90;

// The links to the overviews of `sites`, one line of the inventory page; "" for none. Escaped.
std::string SiteOverviewLinks(const std::vector<std::string>& sites);

// What "overview=" asks for: the site, or why it names none; std::nullopt when the query string
// asks for no overview.
struct OverviewRequest {
    std::string site;
    std::string error;  // for the reader; "" when the request is sound
};
std::optional<OverviewRequest> ReadOverviewRequest(std::string_view queryString);

// Hosts found by each sweep (the watch's records between them are no count of the site) that
// started at or after `since`.
std::vector<ChartPoint> HostsPerScan(const std::vector<history::SiteSummary::Sweep>& sweeps,
                                     history::Seconds since);
// The changes of `kind` found on each day of UTC from `since`'s day to `now`'s, one point a day,
// from the store's counts by day (0 `since`'s day).
std::vector<ChartPoint> ChangesPerDay(const std::vector<history::SiteSummary::DayCount>& days,
                                      history::ChangeKind kind, history::Seconds since,
                                      history::Seconds now);

struct OverviewContent {
    std::string title;
    std::string database;  // display name
    history::Seconds now = 0;
    std::string site;
    // Since kOverviewLongDays before `now`, new since a day before it.
    history::SiteSummary summary;
};

// The whole HTML document.
std::string SiteOverview(const OverviewContent& content);

}  // namespace nodulex::inventory
