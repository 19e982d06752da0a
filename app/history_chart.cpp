/*
 * Turns run entries into points of database size over time and draws them as one SVG string.
 * SizeMarks keeps and sorts the entries that have a size; HistorySizeChartSvg scales those marks
 * to the plot area and appends axes, ticks, line and circles in painting order. OutcomeColour
 * fills the circles and RunMarkLabel gives their hover text. RunMarkLabel picks cells of
 * HistoryCells by position, so a change to the column order there changes the labels here.
 */
#include "app/history_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/run_history_text.h"

namespace mendrake {
namespace {

// The margins leave a plot area of 800 - 90 - 20 = 690 by 400 - 40 - 50 = 310; the wide left
// margin holds the size labels.
constexpr int kWidth = 800;
constexpr int kHeight = 400;
constexpr int kLeft = 90;
constexpr int kRight = 20;
constexpr int kTop = 40;
constexpr int kBottom = 50;
// Counts the intervals, not the labels: the tick loop runs from 0 to 5 inclusive and so writes six
// size labels.
constexpr int kTicks = 5;

// Fits text for use between tags or inside a double-quoted attribute; a single quote is left as it
// is. It works byte by byte: without the cast to unsigned char, the bytes of a multi-byte UTF-8
// character would be negative where char is signed and turn into spaces.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // XML refuses the other control characters even as references.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t')
                    out += c;
                else
                    out += ' ';
        }
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Uses localtime_r, which fills the caller's own struct, so threads do not share a result. The
// string is built from the length strftime returns: 0 when the text does not fit, which gives an
// empty string.
std::string LocalTime(HistoryClock::time_point when, const char* format) {
    const std::time_t t = HistoryClock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new outcome is added without a colour.
std::string_view OutcomeColour(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Success:
            return "#2e7d32";
        case RunOutcome::Error:
            return "#c62828";
        case RunOutcome::Cancelled:
        case RunOutcome::LockTimeout:
        case RunOutcome::Refused:
            return "#ef8f00";
        case RunOutcome::Interrupted:
        case RunOutcome::Unrecorded:
            return "#757575";
        case RunOutcome::Running:
            return "#1565c0";
    }
    // Reached only by a value outside the outcomes listed above; it then gets the grey of an
    // unknown end.
    return "#757575";
}

// Cells 0, 3, 5 and 1 are the ID, task, outcome and start. The result is plain text, so a caller
// that puts it into SVG must escape it.
std::string RunMarkLabel(const RunEntry& entry) {
    const std::vector<std::string> cells = HistoryCells(entry);
    // ID, Started, Duration, Task, User, Outcome, ..., Freed
    std::string label = "#" + cells[0] + " " + cells[3] + " " + cells[5] + ", " + cells[1];
    // The duration cell is empty while the run has no end; the test avoids a stray comma.
    if (!cells[2].empty())
        label += ", " + cells[2];
    // Tests whether the figure is known, not whether it is above zero: a run that freed nothing
    // still reads "freed 0 B", and one that grew shows a minus sign.
    if (const auto freed = entry.space.database.Freed())
        label += ", freed " + BytesText(freed);
    return label;
}

std::vector<SizeMark> SizeMarks(const std::vector<RunEntry>& entries) {
    std::vector<SizeMark> marks;
    for (const RunEntry& entry : entries) {
        const auto bytes =
            entry.space.database.after ? entry.space.database.after : entry.space.database.before;
        if (!bytes)
            continue;
        marks.push_back({.run = entry.id,
                         .when = entry.ended.value_or(entry.start.started),
                         .bytes = *bytes,
                         .outcome = entry.outcome,
                         .label = RunMarkLabel(entry)});
    }
    // std::sort does not keep the order of equal elements, so runs with the same time are ordered
    // by ID to give the same chart each time. The chart relies on this order for its time range
    // and for the line.
    std::sort(marks.begin(), marks.end(), [](const SizeMark& a, const SizeMark& b) {
        return a.when != b.when ? a.when < b.when : a.run < b.run;
    });
    return marks;
}

std::string HistorySizeChartSvg(const std::vector<RunEntry>& entries) {
    const std::vector<SizeMark> marks = SizeMarks(entries);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                      "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>Database size over time</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + std::to_string(kWidth / 2) +
           "\" y=\"20\" text-anchor=\"middle\" font-size=\"14\">Database size over time</text>\n";
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    svg += "<g class=\"axes\" stroke=\"#444444\">\n<line x1=\"" + std::to_string(kLeft) +
           "\" y1=\"" + std::to_string(kHeight - kBottom) + "\" x2=\"" +
           std::to_string(kWidth - kRight) + "\" y2=\"" + std::to_string(kHeight - kBottom) +
           "\"/>\n<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(kTop) +
           "\" x2=\"" + std::to_string(kLeft) + "\" y2=\"" + std::to_string(kHeight - kBottom) +
           "\"/>\n</g>\n";
    // Must come before the scaling: with no marks, minmax_element gives end iterators and front()
    // has no element to return. The axes are already drawn, so the empty chart keeps its frame.
    if (marks.empty()) {
        svg += "<text x=\"" + std::to_string(kWidth / 2) + "\" y=\"" + std::to_string(kHeight / 2) +
               "\" text-anchor=\"middle\">No run with a recorded size</text>\n</svg>\n";
        return svg;
    }
    const auto [low, high] =
        std::minmax_element(marks.begin(), marks.end(),
                            [](const SizeMark& a, const SizeMark& b) { return a.bytes < b.bytes; });
    // A flat line sits in the middle, with some room around any other.
    double minBytes = static_cast<double>(low->bytes);
    double maxBytes = static_cast<double>(high->bytes);
    // Sizes 1000 and 2000 get a pad of 100 (a tenth of the spread), so the axis runs from 900 to
    // 2100. A flat 1000 gets 10 (one percent), so 990 to 1010. The minimum of 1 keeps the range
    // above zero when every size is 0.
    const double pad = std::max((maxBytes - minBytes) * 0.1, std::max(maxBytes * 0.01, 1.0));
    minBytes = std::max(0.0, minBytes - pad);
    maxBytes += pad;
    const auto first = marks.front().when;
    // At least one second, so that x does not divide by zero when all marks share one time.
    const double span = std::max(
        1.0, std::chrono::duration<double>(marks.back().when - marks.front().when).count());
    // The first mark lands at 90 and the last at 780 when they are a second or more apart; a lone
    // mark goes to the middle, 435.
    const auto x = [&](HistoryClock::time_point when) {
        const double seconds = std::chrono::duration<double>(when - first).count();
        return marks.size() == 1 ? kLeft + plotWidth / 2 : kLeft + plotWidth * seconds / span;
    };
    // SVG counts y downwards, hence the 1.0 minus: minBytes lands at 350 on the time axis and
    // maxBytes at 40.
    const auto y = [&](double bytes) {
        return kTop + plotHeight * (1.0 - (bytes - minBytes) / (maxBytes - minBytes));
    };
    svg += "<g class=\"ticks\" fill=\"#444444\">\n";
    for (int i = 0; i <= kTicks; ++i) {
        const double bytes = minBytes + (maxBytes - minBytes) * i / kTicks;
        svg += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + Number(y(bytes) + 4) +
               "\" text-anchor=\"end\">" +
               Escaped(BytesText(static_cast<std::int64_t>(std::llround(bytes)))) + "</text>\n";
        const auto when = first + std::chrono::duration_cast<HistoryClock::duration>(
                                      std::chrono::duration<double>(span * i / kTicks));
        // A lone mark has no time range to divide, so it gets one time label, at i = 2 (5 / 2 in
        // whole numbers), placed under the mark by x(first).
        if (marks.size() > 1 || i == kTicks / 2) {
            svg += "<text x=\"" + Number(marks.size() > 1 ? x(when) : x(first)) + "\" y=\"" +
                   std::to_string(kHeight - kBottom + 18) + "\" text-anchor=\"middle\">" +
                   Escaped(LocalTime(when, "%Y-%m-%d %H:%M")) + "</text>\n";
        }
    }
    svg += "</g>\n";
    // Written before the circles because SVG paints later elements on top: the marks stay whole
    // and can be hovered.
    svg +=
        "<polyline class=\"size\" fill=\"none\" stroke=\"#607d8b\" stroke-width=\"1.5\" "
        "points=\"";
    for (std::size_t i = 0; i < marks.size(); ++i)
        svg += (i == 0 ? "" : " ") + Number(x(marks[i].when)) + "," +
               Number(y(static_cast<double>(marks[i].bytes)));
    svg += "\"/>\n";
    for (const SizeMark& mark : marks) {
        svg += "<circle class=\"run\" data-run=\"" + std::to_string(mark.run) + "\" cx=\"" +
               Number(x(mark.when)) + "\" cy=\"" + Number(y(static_cast<double>(mark.bytes))) +
               "\" r=\"5\" fill=\"" + std::string(OutcomeColour(mark.outcome)) + "\"><title>" +
               Escaped(mark.label) + "</title></circle>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace mendrake
