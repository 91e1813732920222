/*
 * Draws a chart over a span of time as an SVG element to be placed inside a page. SvgChart makes
 * one Scale from the chart's ends and hands it to the bars or the series and then to the time
 * axis, so that they agree on where a moment lies. Bars are merged and clipped by MergedSpans
 * before drawing, and points are thinned to the resolution of the picture, which keeps the output
 * bounded however long the input is. Strings that come from the chart go through PageText.
 */
#include "inventory/svg_chart.h"

#include <algorithm>
#include <array>

#include "history/query_terms.h"
#include "inventory/page_response.h"

namespace nodulex::inventory {

namespace {

constexpr int kAxisHeight = 20;   // below the drawing area, for the time labels
constexpr int kValueMargin = 40;  // left of it, for the value labels
constexpr history::Seconds kHour = 3600;
constexpr history::Seconds kDay = 24 * kHour;
// Label steps, the shortest that gives at most kMaxChartLabels labels is taken.
constexpr std::array<history::Seconds, 8> kLabelSteps = {kHour, 3 * kHour, 6 * kHour, 12 * kHour,
                                                         kDay,  2 * kDay,  7 * kDay,  30 * kDay};
// "2025-06-12T15:06:40Z": where its date and its hour and minute stand.
constexpr std::size_t kDateLength = 10;
constexpr std::size_t kTimeFrom = 11;
constexpr std::size_t kTimeLength = 5;

// Maps times to horizontal positions. The span is at least one second, so a chart whose ends are
// equal, or the wrong way round, does not divide by zero.
class Scale {
  public:
    Scale(history::Seconds from, history::Seconds to)
        : from_(from), span_(std::max<history::Seconds>(to - from, 1)) {}
    // The x of `at` in units of the drawing area, 0 to kChartWidth.
    double X(history::Seconds at) const {
        const double part = static_cast<double>(at - from_) / static_cast<double>(span_);
        // Times outside the span are held at its ends. The left margin is included, so from itself
        // lands at kValueMargin.
        return kValueMargin + std::clamp(part, 0.0, 1.0) * kChartWidth;
    }
    // How many seconds one unit stands for, at least one.
    history::Seconds Unit() const { return std::max<history::Seconds>(span_ / kChartWidth, 1); }

  private:
    history::Seconds from_;
    history::Seconds span_;
};

std::string Number(double value) {
    std::string text =
        std::to_string(static_cast<long long>(value * 10 + (value < 0 ? -0.5 : 0.5)));
    // One decimal: enough for a picture, and no locale in it.
    const bool negative = text.front() == '-';
    if (negative) {
        text.erase(0, 1);
    }
    // A value under one has a single digit, and needs a zero before it for the point to stand
    // between: "5" becomes "05" and then "0.5".
    while (text.size() < 2) {
        text.insert(0, "0");
    }
    text.insert(text.size() - 1, ".");
    return (negative ? "-" : "") + text;
}

std::string Label(history::Seconds at, history::Seconds step) {
    const std::string iso = history::IsoUtc(at);
    // Text too short to hold a time is given back whole, since cutting at kTimeFrom could throw.
    if (iso.size() < kTimeFrom + kTimeLength) {
        return iso;
    }
    return step >= kDay ? iso.substr(0, kDateLength)
                        : iso.substr(0, kDateLength) + " " + iso.substr(kTimeFrom, kTimeLength);
}

void AppendTimeAxis(std::string& svg, const Chart& chart, const Scale& scale) {
    const int axisY = kChartHeight;
    svg += "<line class=\"axis\" x1=\"" + std::to_string(kValueMargin) + "\" y1=\"" +
           std::to_string(axisY) + "\" x2=\"" + std::to_string(kValueMargin + kChartWidth) +
           "\" y2=\"" + std::to_string(axisY) + "\" stroke=\"#888\"/>";
    const history::Seconds span = std::max<history::Seconds>(chart.to - chart.from, 1);
    history::Seconds step = kLabelSteps.back();
    // The comparison is strict because a span of n steps and a bit can touch n + 1 whole steps. If
    // no step fits, the longest stays and the count in the loop below ends the labels early. The
    // first label is the first whole step after the start, so with hourly steps a chart from 10:20
    // begins at 11:00, and so does one from 10:00.
    for (const history::Seconds candidate : kLabelSteps) {
        if (span / candidate < static_cast<history::Seconds>(kMaxChartLabels)) {
            step = candidate;
            break;
        }
    }
    // Labels on whole steps of UTC, as the page's times are.
    for (history::Seconds at = (chart.from / step + 1) * step, n = 0;
         at <= chart.to && n < static_cast<history::Seconds>(kMaxChartLabels); at += step, ++n) {
        const std::string x = Number(scale.X(at));
        svg += "<line x1=\"" + x + "\" y1=\"" + std::to_string(axisY) + "\" x2=\"" + x +
               "\" y2=\"" + std::to_string(axisY + 4) + "\" stroke=\"#888\"/>";
        svg += "<text class=\"time-label\" x=\"" + x + "\" y=\"" +
               std::to_string(axisY + kAxisHeight - 4) +
               "\" font-size=\"10\" text-anchor=\"middle\">" + PageText(Label(at, step)) + " UTC" +
               "</text>";
    }
}

void AppendBars(std::string& svg, const Chart& chart, const Scale& scale) {
    std::vector<TimeSpan> bars = MergedSpans(chart.bars, chart.from, chart.to);
    // Bars closer than one unit would be drawn as one: they are one, which bounds their number.
    std::vector<TimeSpan> drawn;
    for (const TimeSpan& bar : bars) {
        // The gap is measured from the end of the bar as joined so far. With a unit of 100
        // seconds, bars 0 to 50 and 120 to 200 have a gap of 70 and become 0 to 200. MergedSpans
        // gives sorted bars that do not overlap, so the later end is the greater one and needs no
        // max.
        if (!drawn.empty() && bar.from - drawn.back().to < scale.Unit()) {
            drawn.back().to = bar.to;
        } else {
            drawn.push_back(bar);
        }
    }
    for (const TimeSpan& bar : drawn) {
        const double x = scale.X(bar.from);
        // A bar of no length, such as a single sighting, would be invisible; it gets a width of
        // one unit.
        const double width = std::max(scale.X(bar.to) - x, 1.0);
        const std::string from = history::IsoUtc(bar.from);
        const std::string to = history::IsoUtc(bar.to);
        svg += "<rect class=\"bar\" data-from=\"" + PageText(from) + "\" data-to=\"" +
               PageText(to) + "\" x=\"" + Number(x) + "\" y=\"10\" width=\"" + Number(width) +
               "\" height=\"" + std::to_string(kChartHeight - 10) + "\" fill=\"#3a7\"><title>" +
               PageText(from) + " to " + PageText(to) + "</title></rect>";
    }
}

// Expects the points in order of time, as both the thinning and the line rely on it.
void AppendSeries(std::string& svg, const Chart& chart, const Scale& scale) {
    // One point per unit at most: of those in one unit the highest stands for them.
    std::vector<ChartPoint> points;
    for (const ChartPoint& point : chart.points) {
        if (point.at < chart.from || point.at > chart.to) {
            continue;
        }
        // The distance counts from the first point kept, whose time does not move. With a unit of
        // 100, points at 0, 60 and 110 become two: 60 joins 0, and 110 starts anew.
        if (!points.empty() && point.at - points.back().at < scale.Unit()) {
            points.back().value = std::max(points.back().value, point.value);
        } else {
            points.push_back(point);
        }
    }
    // Starting at 1 keeps the division in y defined when every value is 0; the line then runs
    // along the bottom.
    std::int64_t top = 1;
    for (const ChartPoint& point : points) {
        top = std::max(top, point.value);
    }
    // SVG counts y downwards, so top lies at 10 and 0 at kChartHeight.
    const auto y = [&](std::int64_t value) {
        return 10.0 +
               (kChartHeight - 10) * (1.0 - static_cast<double>(value) / static_cast<double>(top));
    };
    svg += "<text class=\"value-label\" x=\"" + std::to_string(kValueMargin - 4) +
           "\" y=\"14\" font-size=\"10\" text-anchor=\"end\">" + std::to_string(top) + "</text>";
    svg += "<text class=\"value-label\" x=\"" + std::to_string(kValueMargin - 4) + "\" y=\"" +
           std::to_string(kChartHeight) + "\" font-size=\"10\" text-anchor=\"end\">0</text>";
    std::string steps;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string x = Number(scale.X(points[i].at));
        if (i > 0) {
            // A corner at the new time with the old value makes the line a staircase: a value
            // holds until the next point instead of sloping towards it.
            steps += " " + x + "," + Number(y(points[i - 1].value));
        }
        steps += (i > 0 ? " " : "") + x + "," + Number(y(points[i].value));
    }
    // With no point inside the span there is no line, but the value labels and the axis are still
    // drawn.
    if (!steps.empty()) {
        svg +=
            "<polyline class=\"series\" fill=\"none\" stroke=\"#36c\" points=\"" + steps + "\"/>";
    }
    for (const ChartPoint& point : points) {
        const std::string at = history::IsoUtc(point.at);
        svg += "<circle class=\"point\" data-at=\"" + PageText(at) + "\" data-value=\"" +
               std::to_string(point.value) + "\" cx=\"" + Number(scale.X(point.at)) + "\" cy=\"" +
               Number(y(point.value)) + "\" r=\"2\" fill=\"#36c\"><title>" + PageText(at) + ": " +
               std::to_string(point.value) + "</title></circle>";
    }
}

}  // namespace

std::vector<TimeSpan> MergedSpans(std::vector<TimeSpan> spans, history::Seconds from,
                                  history::Seconds to) {
    // Sorting by start lets one pass do the merging, as a span can then only touch the last one
    // merged. Clipping keeps that order.
    std::sort(spans.begin(), spans.end(),
              [](const TimeSpan& a, const TimeSpan& b) { return a.from < b.from; });
    std::vector<TimeSpan> merged;
    for (TimeSpan span : spans) {
        // A span that ends before it starts counts as the moment of its start. This comes before
        // the range test, which relies on the end.
        span.to = std::max(span.to, span.from);
        if (span.to < from || span.from > to) {
            continue;
        }
        span.from = std::max(span.from, from);
        span.to = std::min(span.to, to);
        // Spans that merely touch are joined: 10 to 20 and 20 to 30 give 10 to 30.
        if (!merged.empty() && span.from <= merged.back().to) {
            // A span may lie inside the one before it: after 10 to 40, the span 15 to 20 must not
            // shorten the end.
            merged.back().to = std::max(merged.back().to, span.to);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

std::string SvgChart(const Chart& chart) {
    const Scale scale(chart.from, chart.to);
    // The margin is repeated on the right, which leaves room for a time label centred at the end
    // of the axis.
    const int width = kValueMargin + kChartWidth + kValueMargin;
    const int height = kChartHeight + kAxisHeight;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + PageText(chart.id) +
                      "\" class=\"chart\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) +
                      " " + std::to_string(height) + "\" width=\"100%\" data-from=\"" +
                      PageText(history::IsoUtc(chart.from)) + "\" data-to=\"" +
                      PageText(history::IsoUtc(chart.to)) + "\"><title>" + PageText(chart.title) +
                      "</title>";
    // Points take precedence: a chart that has both shows no bars, and one with neither shows just
    // its time axis.
    if (chart.points.empty()) {
        AppendBars(svg, chart, scale);
    } else {
        AppendSeries(svg, chart, scale);
    }
    AppendTimeAxis(svg, chart, scale);
    svg += "</svg>";
    return svg;
}

}  // namespace nodulex::inventory
