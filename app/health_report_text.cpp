/*
 * Renders a finished health survey as text for people or as JSON lines for programs, without
 * asking the database anything. HealthReportText builds its table from HealthLineText, while
 * HealthReportJson writes the raw figures. Both number the recommended lines in the order they
 * find them, so the ranks agree between the forms and rest on the order the survey has already
 * given.
 */
#include "app/health_report_text.h"

#include <algorithm>
#include <cstdio>

#include "config/json.h"
#include "config/json_writer.h"

namespace mendrake {
namespace {

// These words are the values of "kind" in the JSON, so changing one changes what its readers see.
std::string_view KindName(HealthKind kind) {
    switch (kind) {
        case HealthKind::Cleanup:
            return "cleanup";
        case HealthKind::Housekeeping:
            return "housekeeping";
        case HealthKind::OnRequest:
            return "on request";
        case HealthKind::NotCounted:
            return "not counted";
    }
    return "";
}

}  // namespace

std::string HealthLineText(const HealthLine& line) {
    std::string text;
    if (line.kind == HealthKind::OnRequest)
        text = "empties tables, only when asked for: ";
    // 1200 estimated rows without a name of their own give "about 1200 rows: ". Housekeeping lines
    // skip this and the VACUUM FULL part, since their evidence already states such figures.
    if (line.rows > 0 && line.kind != HealthKind::Housekeeping) {
        text += (line.rowsEstimated ? "about " : "") + std::to_string(line.rows) + " " +
                (line.rowsWhat.empty() ? "rows" : line.rowsWhat) + ": ";
    }
    text += line.evidence;
    if (line.reclaimableBytes > 0 && line.kind != HealthKind::Housekeeping) {
        text += "; its VACUUM FULL gives back " + std::string(line.bytesEstimated ? "about " : "") +
                HealthBytesText(line.reclaimableBytes);
    }
    // Zero means no space figure to show. With 2 GB needed and 1 GB free, a cleanup line ends ";
    // the rewrite needs 2.0 GB, 1.0 GB free (NOT ENOUGH)"; unknown free space gives no verdict.
    if (line.neededBytes > 0) {
        text += std::string(line.kind == HealthKind::Housekeeping ? "; it" : "; the rewrite") +
                " needs " + HealthBytesText(line.neededBytes) + ", " +
                (line.freeBytes ? HealthBytesText(*line.freeBytes) + " free"
                                : std::string("free space unknown"));
        if (line.freeBytes && *line.freeBytes < line.neededBytes)
            text += " (NOT ENOUGH)";
    }
    return text;
}

std::string HealthReportText(const HealthReport& report) {
    // The longest task name sets the column, so the padding below is at least two spaces and its
    // subtraction cannot go below zero.
    std::size_t width = 0;
    for (const HealthLine& line : report.lines)
        width = std::max(width, line.task.size());
    std::string text = "Health of the database (read only), the tasks it needs first:\n";
    int rank = 0;
    for (const HealthLine& line : report.lines) {
        std::string number = line.recommended ? std::to_string(++rank) + "." : "-";
        // Right-aligns to four characters: "  1.", " 10." and "   -". The test avoids an unsigned
        // wrap for a longer number.
        number.insert(0, number.size() < 4 ? 4 - number.size() : 0, ' ');
        text += number + " " + line.task + std::string(width + 2 - line.task.size(), ' ') +
                HealthLineText(line) + "\n";
    }
    if (rank == 0)
        text += "Nothing recommended.\n";
    if (!report.freeSpaceNote.empty())
        text += "Free space not measured: " + report.freeSpaceNote + "\n";
    char cost[96];
    std::snprintf(cost, sizeof cost, "Survey: %.1f s, %d queries, read only.\n",
                  double(report.took.count()) / 1000.0, report.queries);
    return text + cost;
}

// Unlike the text, estimates are marked by flags of their own, not by words within the figures.
std::string HealthReportJson(const HealthReport& report) {
    std::string text;
    int rank = 0;
    for (const HealthLine& line : report.lines) {
        Json object = Json::object();
        object["task"] = line.task;
        object["kind"] = KindName(line.kind);
        object["recommended"] = line.recommended;
        // "rank" is absent for a line that is not recommended, so a reader must not expect the
        // key.
        if (line.recommended)
            object["rank"] = ++rank;
        object["rows"] = line.rows;
        object["rows_estimated"] = line.rowsEstimated;
        if (!line.rowsWhat.empty())
            object["rows_what"] = line.rowsWhat;
        object["reclaimable_bytes"] = line.reclaimableBytes;
        object["bytes_estimated"] = line.bytesEstimated;
        object["needed_bytes"] = line.neededBytes;
        // Null says the free space is unknown, which 0 would not; a statement's "rows" below uses
        // null the same way for a missing count.
        object["free_bytes"] = line.freeBytes ? Json(*line.freeBytes) : Json(nullptr);
        object["evidence"] = line.evidence;
        Json statements = Json::array();
        for (const HealthStatementFigure& figure : line.statements) {
            Json one = Json::object();
            one["verb"] = figure.verb;
            one["table"] = figure.table;
            one["rows"] = figure.rows ? Json(*figure.rows) : Json(nullptr);
            one["estimate"] = figure.estimate;
            if (!figure.note.empty())
                one["note"] = figure.note;
            if (!figure.what.empty())
                one["what"] = figure.what;
            statements.push_back(std::move(one));
        }
        object["statements"] = std::move(statements);
        text += JsonToText(object) + "\n";
    }
    // The closing object has no "task", which tells it from the lines before it. Its "recommended"
    // is a number, the last rank given, where a task's is true or false.
    Json survey = Json::object();
    survey["survey_ms"] = report.took.count();
    survey["queries"] = report.queries;
    survey["recommended"] = rank;
    if (!report.freeSpaceNote.empty())
        survey["free_space_note"] = report.freeSpaceNote;
    return text + JsonToText(survey) + "\n";
}

}  // namespace mendrake
