/*
 * Builds one lock's usage chart as an SVG string and formats the times shown in it. The buckets of
 * the series share the plot's width equally, and yOf turns seat counts into heights on a scale
 * chosen per lock. Elements are appended in painting order, so the seat line and the refusal marks
 * lie over the area of seats in use.
 */
#include "server/usage/UsageChart.h"

#include "locks/Utf8Text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>

namespace yelk::server::usage {

namespace {

// Units of the viewBox, not screen pixels. The margins leave a plot of 720 - 36 - 8 = 676 by 180 -
// 12 - 22 = 146.
constexpr double width = 720;
constexpr double height = 180;
constexpr double left = 36;
constexpr double right = 8;
constexpr double top = 12;
constexpr double bottom = 22;

} // namespace

std::string minuteText(Time time)
{
    // Always UTC, whatever the server's zone: reports are compared across computers.
    return fmt::format("{:%Y-%m-%d %H:%M}", fmt::gmtime(std::chrono::system_clock::to_time_t(time)));
}

std::string usageChartSvg(const UsageSummary::Lock& lock, const UsageSummary& summary, std::string_view title)
{
    const auto& series = lock.series;
    // The peak counts as well as the seats, so the area stays inside the plot: 4 seats with a peak
    // of 6 give a scale up to 6. The floor of 1 keeps yOf from dividing by zero.
    const double most = std::max({1.0, static_cast<double>(lock.seats), static_cast<double>(lock.peak)});
    const double plotWidth = width - left - right;
    const double plotHeight = height - top - bottom;
    const double step = series.empty() ? plotWidth : plotWidth / static_cast<double>(series.size());
    // SVG's y grows downwards, so zero seats lie at 12 + 146 = 158 and the top of the scale at 12.
    const auto yOf = [&](double seats) { return top + plotHeight * (1.0 - seats / most); };
    // The slot keeps the title ids of different locks' charts apart on one page.
    const std::string id = fmt::format("usage-chart-{}", lock.slot);

    std::string svg = fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" class="usage-chart" viewBox="0 0 {} {}" role="img" )"
        R"(aria-labelledby="{}-title"><title id="{}-title">{}</title>)",
        width, height, id, id, locks::markupEscaped(title));
    // Axes: zero and the top of the scale, the report's first and last minute.
    svg += fmt::format(R"(<line class="axis" x1="{}" y1="{}" x2="{}" y2="{}"/>)", left, yOf(0), width - right,
                       yOf(0));
    svg += fmt::format(R"(<text class="axis-label" x="{}" y="{}" text-anchor="end">0</text>)", left - 4,
                       yOf(0) + 4);
    svg += fmt::format(R"(<text class="axis-label" x="{}" y="{}" text-anchor="end">{}</text>)", left - 4,
                       yOf(most) + 4, static_cast<int>(most));
    svg += fmt::format(R"(<text class="axis-label" x="{}" y="{}">{}</text>)", left, height - 6,
                       locks::markupEscaped(minuteText(summary.since)));
    svg += fmt::format(R"(<text class="axis-label" x="{}" y="{}" text-anchor="end">{}</text>)", width - right,
                       height - 6, locks::markupEscaped(minuteText(summary.until)));

    // Seats in use as steps, closed along the zero line.
    std::string path = fmt::format("M{:.1f},{:.1f}", left, yOf(0));
    // Two points at one height per bucket make a flat step. Peaks 1 and 2 on a scale of 2 run
    // 36,158 to 36,85 to 374,85 to 374,12 to 712,12, and the closing point is 712,158.
    for (std::size_t i = 0; i < series.size(); ++i) {
        const double x = left + step * static_cast<double>(i);
        const double y = yOf(series[i].peak);
        path += fmt::format("L{:.1f},{:.1f}L{:.1f},{:.1f}", x, y, x + step, y);
    }
    path += fmt::format("L{:.1f},{:.1f}Z", left + step * static_cast<double>(series.size()), yOf(0));
    svg += fmt::format(R"(<path class="in-use" d="{}"/>)", path);

    if (lock.seats > 0)
        svg += fmt::format(R"(<line class="seat-line" x1="{}" y1="{:.1f}" x2="{}" y2="{:.1f}">)"
                           R"(<title>{} seats</title></line>)",
                           left, yOf(lock.seats), width - right, yOf(lock.seats), lock.seats);
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (series[i].refusals == 0)
            continue;
        // The half step centres the mark in its bucket; its height is fixed near the top of the
        // plot, whatever the seats in use.
        const double x = left + step * (static_cast<double>(i) + 0.5);
        svg += fmt::format(
            R"(<circle class="refusal" cx="{:.1f}" cy="{:.1f}" r="3.5"><title>{}: {} refused</title></circle>)",
            x, top + 2, locks::markupEscaped(minuteText(series[i].at)), series[i].refusals);
    }
    return svg + "</svg>";
}

} // namespace yelk::server::usage
