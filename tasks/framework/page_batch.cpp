#include "tasks/framework/page_batch.h"

#include <chrono>
#include <cstdio>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/sql_state.h"
#include "db/statement_canceller.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

// Inside a trial run's transaction a refused page would abort the whole transaction; the page
// falls back to this savepoint instead. Its own name, so that it never meets a task's savepoint.
constexpr std::string_view kPageSavepointSql = "SAVEPOINT mendrake_page";
constexpr std::string_view kReleasePageSavepointSql = "RELEASE SAVEPOINT mendrake_page";
constexpr std::string_view kRollbackToPageSavepointSql = "ROLLBACK TO SAVEPOINT mendrake_page";

// A JSON string for the server's reader, which takes UTF-8 as it is: only the quotation mark, the
// backslash and control characters are escaped. The values are long and mostly need nothing, so
// they go in runs.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

}  // namespace

std::string PageUpdateSql(const PageColumn& target) {
    return "UPDATE " + target.table + " SET " + target.column +
           " = page.row_value FROM jsonb_to_recordset(:rows::jsonb) AS page(row_key bigint, "
           "row_value text) WHERE " +
           target.table + "." + target.keyColumn + " = page.row_key";
}

std::string PageRowsJson(const std::vector<std::pair<std::int64_t, std::string>>& rows) {
    std::string json = "[";
    for (const auto& [key, value] : rows) {
        if (json.size() > 1)
            json += ',';
        json += "{\"row_key\":" + std::to_string(key) + ",\"row_value\":";
        AppendJsonString(json, value);
        json += '}';
    }
    return json + "]";
}

bool EndsThePass(TMendrakeTasksBase& tasks, const std::exception& e) {
    if (dynamic_cast<const DbConnectionLostError*>(&e) != nullptr ||
        dynamic_cast<const DbCancelledError*>(&e) != nullptr) {
        return true;
    }
    if (const auto* server = dynamic_cast<const DbServerError*>(&e);
        server != nullptr && server->Is(sqlstate::kQueryCanceled)) {
        return true;
    }
    return tasks.Engine().Config().Canceller().Cancelled();
}

PageBatch::PageBatch(TMendrakeTasksBase& tasks, PageColumn target, int rowsPerPage,
                     RowWriter writeRow, PageTimeLine pageTimeLine)
    : tasks_(tasks),
      target_(std::move(target)),
      rowsPerPage_(rowsPerPage > 0 ? static_cast<std::size_t>(rowsPerPage) : 1),
      writeRow_(std::move(writeRow)),
      pageTimeLine_(std::move(pageTimeLine)) {}

void PageBatch::Add(PageRow row) {
    held_.push_back(std::move(row));
    if (held_.size() >= rowsPerPage_)
        Flush();
}

void PageBatch::Flush() {
    std::vector<std::pair<std::int64_t, std::string>> writes;
    for (const PageRow& row : held_) {
        if (row.value)
            writes.emplace_back(row.key, *row.value);
    }
    // A single write gains nothing from the page statement: it goes as the row's own statement,
    // which is also the row-by-row pass of a page size of one.
    double ms = 0;
    if (writes.size() >= 2 && TryPageStatement(writes, ms))
        LogPage(writes.back().first, ms);
    else
        Replay();
}

bool PageBatch::TryPageStatement(const std::vector<std::pair<std::int64_t, std::string>>& writes,
                                 double& ms) {
    auto& session = tasks_.Engine().Session();
    const bool savepoint = session.InTransaction();
    if (savepoint)
        session.ExecSQL(kPageSavepointSql);
    try {
        const DbValue params[] = {DbValue(PageRowsJson(writes))};
        const auto start = std::chrono::steady_clock::now();
        session.ExecSQL(PageUpdateSql(target_), params);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
    } catch (const std::exception& e) {
        if (EndsThePass(tasks_, e)) {
            // Outside a transaction the page may have committed before the connection went; its
            // held lines are then the only record of the values it replaced.
            if (!savepoint && dynamic_cast<const DbConnectionLostError*>(&e) != nullptr)
                LogCommitUnknown();
            throw;
        }
        // Outside a transaction the one statement changed nothing; inside, the savepoint undoes
        // it. Either way the rows are still to be written, now one by one.
        if (savepoint) {
            session.ExecSQL(kRollbackToPageSavepointSql);
            session.ExecSQL(kReleasePageSavepointSql);
        }
        return false;
    }
    if (savepoint)
        session.ExecSQL(kReleasePageSavepointSql);
    return true;
}

void PageBatch::Replay() {
    std::vector<PageRow> page = std::move(held_);
    held_.clear();
    for (const PageRow& row : page) {
        for (const std::string& line : row.lines)
            tasks_.DoLog(line);
        if (row.value)
            writeRow_(row.key, *row.value);
    }
}

void PageBatch::LogCommitUnknown() {
    std::vector<PageRow> page = std::move(held_);
    held_.clear();
    for (const PageRow& row : page) {
        for (const std::string& line : row.lines)
            tasks_.DoLog(row.value ? line + " " + kCommitUnknownMarker : line);
    }
}

void PageBatch::LogPage(std::int64_t lastWritten, double ms) {
    std::vector<PageRow> page = std::move(held_);
    held_.clear();
    for (const PageRow& row : page) {
        for (const std::string& line : row.lines)
            tasks_.DoLog(line);
        if (row.value && row.key == lastWritten && pageTimeLine_) {
            if (const std::optional<std::string> line = pageTimeLine_(lastWritten, ms))
                tasks_.DoLog(*line);
        }
    }
}

}  // namespace mendrake
