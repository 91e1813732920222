// The one chart routine: bars where a host was seen, steps of counts, labels in UTC, every
// text escaped, and no more shapes than the picture has room for.
#include "inventory/svg_chart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inventory/chart_reading.h"

namespace nodulex::inventory {
namespace {

using namespace inventory::testing;

constexpr history::Seconds kFrom = 1'749'945'600;  // 2025-06-15T00:00:00Z
constexpr history::Seconds kHour = 3600;

TEST(SvgChartTest, DrawsOneBarPerIntervalSeenWithGapsBetween) {
    Chart chart{"presence", "Seen", kFrom, kFrom + 24 * kHour, {}, {}};
    // Two that overlap are one interval; one alone; one partly before the chart is cut.
    chart.bars = {{kFrom + 10 * kHour, kFrom + 12 * kHour},
                  {kFrom + 2 * kHour, kFrom + 4 * kHour},
                  {kFrom + 3 * kHour, kFrom + 5 * kHour},
                  {kFrom - 5 * kHour, kFrom + kHour}};
    const std::string svg = SvgChart(chart);
    EXPECT_EQ(Attributes(svg, "rect", "data-from"),
              (std::vector<std::string>{"2025-06-15T00:00:00Z", "2025-06-15T02:00:00Z",
                                        "2025-06-15T10:00:00Z"}));
    EXPECT_EQ(Attributes(svg, "rect", "data-to"),
              (std::vector<std::string>{"2025-06-15T01:00:00Z", "2025-06-15T05:00:00Z",
                                        "2025-06-15T12:00:00Z"}));
    // A day's axis is labelled by hours of UTC.
    EXPECT_NE(svg.find(">2025-06-15 06:00 UTC</text>"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<circle"), std::string::npos);
}

TEST(SvgChartTest, DrawsOnePointPerCountWithItsTimeAndValue) {
    Chart chart{"per-scan", "Hosts", kFrom, kFrom + 7 * 24 * kHour, {}, {}};
    chart.points = {{kFrom + kHour, 3}, {kFrom + 30 * kHour, 5}, {kFrom + 100 * kHour, 0}};
    const std::string svg = SvgChart(chart);
    EXPECT_EQ(Attributes(svg, "circle", "data-value"), (std::vector<std::string>{"3", "5", "0"}));
    EXPECT_EQ(Attributes(svg, "circle", "data-at"),
              (std::vector<std::string>{"2025-06-15T01:00:00Z", "2025-06-16T06:00:00Z",
                                        "2025-06-19T04:00:00Z"}));
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    // A week's axis is labelled by days.
    EXPECT_NE(svg.find(">2025-06-16 UTC</text>"), std::string::npos) << svg;
}

TEST(SvgChartTest, EscapesItsTexts) {
    Chart chart{"a\"b", "<script>alert(1)</script>", kFrom, kFrom + kHour, {}, {}};
    const std::string svg = SvgChart(chart);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(svg.find("id=\"a&quot;b\""), std::string::npos);
}

TEST(SvgChartTest, HoldsNoMoreShapesThanItHasRoomFor) {
    Chart chart{"many", "Many", kFrom, kFrom + 90 * 24 * kHour, {}, {}};
    for (history::Seconds at = kFrom; at < chart.to; at += 300) {
        chart.bars.push_back({at, at + 60});  // a scan every five minutes for 90 days
    }
    EXPECT_LE(Attributes(SvgChart(chart), "rect", "data-from").size(),
              static_cast<std::size_t>(kChartWidth) + 1);
    for (const TimeSpan& bar : chart.bars) {
        chart.points.push_back({bar.from, 1});
    }
    EXPECT_LE(Attributes(SvgChart(chart), "circle", "data-at").size(),
              static_cast<std::size_t>(kChartWidth) + 1);
}

}  // namespace
}  // namespace nodulex::inventory
