// Pictures of the inventory drawn on the server as inline SVG, so that the page needs no script:
// bars on a time axis (when a host was seen) or a step series (how many there were). One
// routine draws every chart of the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex::inventory {

// The drawing area in SVG units; a bar or point narrower than one unit is merged with its
// neighbour, so that no chart holds more than about kChartWidth shapes whatever the history.
inline constexpr int kChartWidth = 800;
inline constexpr int kChartHeight = 120;
inline constexpr std::size_t kMaxChartLabels = 8;

struct TimeSpan {
    history::Seconds from = 0;
    history::Seconds to = 0;  // at or after `from`
    bool operator==(const TimeSpan&) const = default;
};

struct ChartPoint {
    history::Seconds at = 0;
    std::int64_t value = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct Chart {
    std::string id;     // the svg element's id
    std::string title;  // said to screen readers and shown as the chart's tooltip
    history::Seconds from = 0;
    history::Seconds to = 0;
    // Bars (a presence timeline) when `points` is empty, else a step series of `points`, in
    // time order.
    std::vector<TimeSpan> bars;
    std::vector<ChartPoint> points;
};

// The spans merged where they overlap or touch, clipped to [from, to], in time order.
std::vector<TimeSpan> MergedSpans(std::vector<TimeSpan> spans, history::Seconds from,
                                  history::Seconds to);

// The <svg> element. Every bar and point carries its times (data-from, data-to, data-at, in
// ISO 8601 UTC) and value (data-value); the time axis is labelled in UTC. Every text is escaped.
std::string SvgChart(const Chart& chart);

}  // namespace nodulex::inventory
