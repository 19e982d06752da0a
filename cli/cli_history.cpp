/*
 * Answers questions about past runs: the arguments become a query, the query a list of runs, and
 * the list a table, JSON lines or an SVG chart. PrintHistory drives it: it refuses bad arguments
 * before the store is opened, then takes one run by its ID or a selection by count, task and time.
 * The clock comes in as a parameter, so relative times such as 7d count from the moment the caller
 * gives.
 */
#include "cli/cli_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "app/history_chart.h"
#include "app/run_history_text.h"
#include "app/startup.h"
#include "cli/cli_commands.h"
#include "platform/ascii.h"
#include "platform/display_text.h"
#include "platform/no_follow_file.h"

namespace mendrake::cli {
namespace {

constexpr const char* kSinceForms =
    "-Since takes hours, days or weeks before now (12h, 7d, 2w) or a local date or date and "
    "time (2026-12-01, 2026-12-01T08:30)";

struct HistoryArguments {
    HistoryQuery query{.count = kHistoryRunsShown, .task = {}, .since = std::nullopt};
    std::optional<std::int64_t> id;
    std::optional<std::string> svg;
};

// Takes digits only, to the last character. "12h" fails because from_chars stops at the h, an
// empty text or a number too large for 64 bits fails by its error, and "-3" is read and then
// refused as negative. Zero passes, so callers that need at least 1 test for it.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0)
        return std::nullopt;
    return value;
}

// Fills `parsed`; the refusal's text when the arguments do not fit.
std::string ParseArguments(const ProgramOptions& options, HistoryClock::time_point now,
                           HistoryArguments& parsed) {
    if (const auto since = options.AttachedValue(Switch::Since)) {
        parsed.query.since = SinceFromText(*since, now);
        if (!parsed.query.since)
            return kSinceForms;
    }
    if (const auto id = options.AttachedValue(Switch::Id)) {
        parsed.id = WholeNumber(*id);
        if (!parsed.id || *parsed.id < 1)
            return "-Id takes the ID of a run, as the first column of -History shows it";
    }
    if (const auto svg = options.AttachedValue(Switch::Svg)) {
        if (svg->empty())
            return "-Svg takes the file to write the chart to: -Svg=FILE";
        parsed.svg = *svg;
    }
    // The number has to come first: "5 DBVacuumFull" fills count and task, while "DBVacuumFull 5"
    // and "5 6" fall to the last branch and are refused.
    bool countGiven = false;
    for (const std::string& argument : options.Operands()) {
        if (const auto count = WholeNumber(std::string(ascii::Trim(argument)));
            count && !countGiven && parsed.query.task.empty()) {
            if (*count < 1 || *count > RunHistory::kRunsKept) {
                return "-History takes one number of runs, from 1 to " +
                       std::to_string(RunHistory::kRunsKept);
            }
            parsed.query.count = static_cast<std::size_t>(*count);
            countGiven = true;
        } else if (parsed.query.task.empty() && !count) {
            parsed.query.task = std::string(ascii::Trim(argument));
        } else {
            return "-History takes a number of runs, then a task name, once each";
        }
    }
    return {};
}

void WriteChart(const std::string& path, const std::vector<RunEntry>& entries) {
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    // "charts/" has an empty file name and is refused here, as are "." and "..".
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error(path + " names a folder, not a file");
    // A bare name such as runs.svg has no parent path; the current folder stands in, as open does
    // not take an empty path.
    const std::string folderPath =
        file.has_parent_path() ? file.parent_path().string() : std::string(".");
    // The folder is the user's choice, taken as it is; the file is never a link's target.
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        throw std::system_error(errno, std::generic_category(), folderPath);
    const UniqueFd chart = CreateFileIn(folder, name, 0644);
    WriteAll(chart, HistorySizeChartSvg(entries));
}

}  // namespace

// An amount with a unit is tried first, then the date formats. 7d gives now less 168 hours, 2w now
// less 336. A date such as 2026-12-01 gets past the first part because 2026-12-0 is no whole
// number.
std::optional<HistoryClock::time_point> SinceFromText(std::string_view text,
                                                      HistoryClock::time_point now) {
    if (text.size() >= 2) {
        if (const auto amount = WholeNumber(text.substr(0, text.size() - 1))) {
            constexpr std::int64_t kMaxHours = 24 * 366 * 100;
            const char unit = ascii::ToLower(text.back());
            const std::int64_t hours = unit == 'h'   ? *amount
                                       : unit == 'd' ? *amount * 24
                                       : unit == 'w' ? *amount * 168
                                                     : -1;
            if (hours < 0 || *amount > kMaxHours)
                return std::nullopt;
            return now - std::chrono::hours(hours);
        }
    }
    const std::string written(text);
    std::tm local{};
    for (const char* format : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M",
                               "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        // A failed strptime may leave fields filled, so each format starts from zeros; for a date
        // alone the time is then local midnight.
        local = std::tm{};
        const char* end = ::strptime(written.c_str(), format, &local);
        // The whole text has to be used up: 2026-12-01T08:30 fails the two formats with seconds
        // and is taken by the third.
        if (end == nullptr || *end != '\0')
            continue;
        const int day = local.tm_mday;
        const int month = local.tm_mon;
        // -1 leaves it to mktime whether summer time holds on that day; 0 would put a summer date
        // an hour off.
        local.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&local);
        // mktime moves 2026-02-31 to March: such a date is a typo, not a day.
        if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day ||
            local.tm_mon != month)
            return std::nullopt;
        return HistoryClock::from_time_t(seconds);
    }
    return std::nullopt;
}

int PrintHistory(const ProgramOptions& options, bool json, std::ostream& out, std::ostream& err,
                 HistoryClock::time_point now) {
    HistoryArguments parsed;
    if (const std::string refusal = ParseArguments(options, now, parsed); !refusal.empty()) {
        err << "mendrake-cli: " << EscapeForDisplay(refusal) << "\n";
        return kExitRefused;
    }
    // Reading makes nothing: a folder where no run was made keeps no store.
    std::error_code missing;
    // symlink_status looks at the link itself, so a link in place of the store counts as present
    // even when its target is gone. The error_code keeps a failed look from throwing.
    const bool stored =
        std::filesystem::exists(std::filesystem::symlink_status(ProgramRunHistoryPath(), missing));
    try {
        std::optional<RunHistory> history;
        if (stored)
            history.emplace(ProgramRunHistoryPath());
        // -Id comes before the rest: count, task, time and -Svg are parsed but have no effect with
        // it.
        if (parsed.id) {
            const std::optional<RunEntry> entry = history ? history->One(*parsed.id) : std::nullopt;
            if (!entry) {
                err << "mendrake-cli: the run history has no run " << *parsed.id << "\n";
                return kExitRefused;
            }
            out << (json ? HistoryJsonLine(*entry) + "\n" : HistoryRunText(*entry));
            return kExitSuccess;
        }
        const std::vector<RunEntry> entries =
            history ? history->Find(parsed.query, json) : std::vector<RunEntry>{};
        // -Svg wins over json, and an empty selection still gives a chart, of 0 runs.
        if (parsed.svg) {
            WriteChart(*parsed.svg, entries);
            out << "The size chart of " << entries.size() << " runs is in "
                << EscapeForDisplay(*parsed.svg) << ".\n";
        } else if (json) {
            for (const RunEntry& entry : entries)
                out << HistoryJsonLine(entry) << '\n';
        } else if (entries.empty()) {
            // Tells an empty store from a selection that matched nothing; a count alone is no
            // selection.
            const bool selected = !parsed.query.task.empty() || parsed.query.since;
            out << "No run in the run history " << ProgramRunHistoryPath()
                << (selected ? " matches.\n" : " yet.\n");
        } else {
            out << HistoryTable(entries);
        }
        // An empty list is a success with status 0, unlike an unknown -Id.
        return kExitSuccess;
    } catch (const RunHistoryError& e) {
        err << "mendrake-cli: " << e.what() << '\n';
        if (const std::string cause = AccessCause(ProgramRunHistoryPath(), R_OK | W_OK, "open");
            !cause.empty())
            err << cause << '\n';
        return kExitRefused;
    } catch (const std::exception& e) {
        err << "mendrake-cli: the chart was not written: " << e.what() << '\n';
        return kExitRefused;
    }
}

}  // namespace mendrake::cli
