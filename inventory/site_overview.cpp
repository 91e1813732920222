/*
 * Reads the "overview=" request, writes the links that lead to it, and builds the overview page of
 * one site. SiteOverview writes four counts and then five charts; HostsPerScan and ChangesPerDay
 * turn the store's summary into chart points, and SvgChart draws them. The summary must cover the
 * time from kOverviewLongDays before now, since the charts only select from it and never query the
 * store.
 */
#include "inventory/site_overview.h"

#include <algorithm>
#include <array>

#include "common/cgi_form.h"
#include "history/query_terms.h"
#include "inventory/host_page.h"
#include "inventory/page_limits.h"
#include "inventory/page_response.h"

namespace nodulex::inventory {

namespace {

constexpr history::Seconds kDay = 24 * 60 * 60;

struct KindChart {
    history::ChangeKind kind;
    std::string_view id;
    std::string_view title;
};
// Each entry becomes one chart of the last 90 days, in this order; the id ends up as the id of its
// SVG element.
constexpr std::array<KindChart, 3> kKindCharts = {{
    {history::ChangeKind::kNew, "new-per-day", "New hosts per day"},
    {history::ChangeKind::kGone, "gone-per-day", "Hosts gone per day"},
    {history::ChangeKind::kConflict, "conflicts-per-day", "Address conflicts per day"},
}};

// Puts id and label into the markup without escaping, so both must be plain literals as in
// SiteOverview.
void Count(std::string& page, std::string_view id, std::string_view label, std::int64_t count) {
    page += "<span id=\"" + std::string(id) + "\">" + std::string(label) + ": <b>" +
            std::to_string(count) + "</b></span>";
}

}  // namespace

std::string SiteOverviewLinks(const std::vector<std::string>& sites) {
    if (sites.empty()) {
        return {};
    }
    std::string line = "<p id=\"overviews\">Overview of";
    for (const std::string& site : sites) {
        // Two encodings for two layers: EncodeFormValue keeps a site such as "a&b" a single value
        // of the query string, and PageText then makes the whole address fit for the attribute.
        line += " <a class=\"overview\" href=\"?" +
                PageText(std::string(kOverviewParameter) + "=" + EncodeFormValue(site)) + "\">" +
                PageText(site) + "</a>";
    }
    return line + "</p>\n";
}

// The first overview field decides and later ones are ignored. A bad site name fills error and
// leaves site empty, so callers must look at error first.
std::optional<OverviewRequest> ReadOverviewRequest(std::string_view queryString) {
    for (const FormField& field : SplitFormFields(queryString)) {
        if (field.name != kOverviewParameter) {
            continue;
        }
        OverviewRequest request;
        if (!history::IsSiteName(field.value)) {
            request.error =
                "No overview: overview= names no site; " + history::SiteNameRule() + ".";
        } else {
            request.site = field.value;
        }
        return request;
    }
    return std::nullopt;
}

// Keeps the order of the sweeps, which has to be oldest first: SiteOverview takes the front point
// as the earliest, and the chart joins neighbours by their distance in time.
std::vector<ChartPoint> HostsPerScan(const std::vector<history::SiteSummary::Sweep>& sweeps,
                                     history::Seconds since) {
    std::vector<ChartPoint> points;
    for (const history::SiteSummary::Sweep& sweep : sweeps) {
        if (sweep.started >= since) {
            points.push_back({sweep.started, sweep.rows});
        }
    }
    return points;
}

std::vector<ChartPoint> ChangesPerDay(const std::vector<history::SiteSummary::DayCount>& days,
                                      history::ChangeKind kind, history::Seconds since,
                                      history::Seconds now) {
    const history::Seconds first = history::DayStart(since);
    std::vector<ChartPoint> points;
    // Days without changes get a point of 0, so the line drops to zero instead of bridging them.
    // Both end days are included: 90 days back from now gives 91 points.
    for (history::Seconds day = first; day <= now; day += kDay) {
        points.push_back({day, 0});
    }
    for (const history::SiteSummary::DayCount& count : days) {
        // The day number is used as an index, so it is checked against both ends first. Counts
        // that share a day and kind add up.
        if (count.kind == kind && count.day >= 0 &&
            count.day < static_cast<std::int64_t>(points.size())) {
            points[static_cast<std::size_t>(count.day)].value += count.count;
        }
    }
    return points;
}

std::string SiteOverview(const OverviewContent& content) {
    const history::SiteSummary& summary = content.summary;
    std::string body = "<p class=\"counts\" id=\"counts\">";
    Count(body, "present", "Present", summary.present);
    Count(body, "gone", "Gone", summary.gone);
    Count(body, "new-24h", "New in 24 h", summary.fresh);
    Count(body, "random", "Random MACs", summary.random);
    body += "</p>\n";

    const auto appendChart = [&](std::string id, std::string title, history::Seconds days,
                                 std::vector<ChartPoint> points) {
        Chart chart;
        chart.id = std::move(id);
        chart.title = std::move(title);
        chart.from = content.now - days * kDay;
        chart.to = content.now;
        chart.points = std::move(points);
        if (!chart.points.empty()) {
            // ChangesPerDay starts at midnight, so with now at 15:00 its first point lies 15 hours
            // before from, and the chart would leave it out.
            chart.from = std::min(chart.from, chart.points.front().at);  // a whole first day
        }
        body += "<h2>" + PageText(chart.title) + "</h2>\n";
        // An empty chart must not reach SvgChart, which takes a chart without points for one of
        // bars. Only the scan charts can come out empty, since ChangesPerDay gives a point for
        // each day.
        if (chart.points.empty()) {
            body += "<p id=\"" + PageText(chart.id) + "-none\">No scans in this time.</p>\n";
        } else {
            body += SvgChart(chart) + "\n";
        }
    };
    const history::Seconds shortSince = content.now - kOverviewShortDays * kDay;
    const history::Seconds longSince = content.now - kOverviewLongDays * kDay;
    appendChart("hosts-7d", "Hosts per scan, last 7 days", kOverviewShortDays,
                HostsPerScan(summary.sweeps, shortSince));
    appendChart("hosts-90d", "Hosts per scan, last 90 days", kOverviewLongDays,
                HostsPerScan(summary.sweeps, longSince));
    for (const KindChart& kind : kKindCharts) {
        appendChart(std::string(kind.id), std::string(kind.title) + ", last 90 days",
                    kOverviewLongDays,
                    ChangesPerDay(summary.days, kind.kind, longSince, content.now));
    }
    return PictureDocument(content.title, "Site " + content.site, content.database, content.now,
                           body);
}

}  // namespace nodulex::inventory
