#include "tasks/assets/fa_user_sessions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <optional>
#include <typeinfo>

#include "config/json.h"
#include "config/json_numbers.h"
#include "config/json_reader.h"
#include "config/json_scan.h"
#include "config/json_writer.h"
#include "db/db_engine.h"
#include "db/keyed_pages.h"
#include "platform/error.h"
#include "platform/type_name.h"
#include "platform/utf8.h"
#include "runtime/stopwatch.h"
#include "tasks/framework/page_batch.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

constexpr std::string_view kUpdateValuesSql = "UPDATE FAItems SET Values = :Values WHERE Id = :Id";
constexpr std::string_view kRowSavepoint = "mendrake_fa_user_sessions_row";
constexpr double kSlowStepMs = 100.0;
constexpr std::string_view kSavingStep = "Saving Values to database";
constexpr std::string_view kParsingValuesStep = "Parsing json field Values from str";
constexpr std::string_view kLoadingSessionsStep = "Loading Sessions from json";
constexpr std::string_view kParsingSessionsStep = "Parsing json Sessions from str (\"V\")";
constexpr std::string_view kRemovingStep = "Removing Sessions from json field Values";
constexpr std::string_view kConvertingStep = "Converting Json to str";

KeyedPagesQuery UserPages(int usersPerPage = kUsersPerPage) {
    return {"FAItems", "Id", {"Values"}, "Category = 1", usersPerPage, true};
}

// Stored documents are nearly always strict JSON, which the strict reader takes several times
// faster; only what it refuses goes through the relaxed reading (which accepts the same strict
// text with the same result).
std::optional<Json> ParseStoredJson(std::string_view text) {
    if (std::optional<Json> value = ParseJson(text))
        return value;
    return ParseJsonLenient(text);
}

std::string ExceptionText(const std::exception& e) {
    return DemangledName(typeid(e)) + ": " + e.what();
}

std::string UserLine(std::int64_t id, std::string_view message) {
    return "* [Id:" + std::to_string(id) + "] " + std::string(message);
}

// One user item in the pass: its log lines ("* [Id:%d] %s") and the timing of its steps. Lines
// go to `held` when given (to be logged with the row's page), else straight to the log.
class UserRow {
  public:
    UserRow(const TMendrakeTasksBase& tasks, std::int64_t id,
            std::vector<std::string>* held = nullptr)
        : tasks_(tasks), id_(id), held_(held) {}

    void Log(std::string_view message) const {
        if (held_ != nullptr)
            held_->push_back(UserLine(id_, message));
        else
            tasks_.DoLog(UserLine(id_, message));
    }

    // Runs the step on the thread's stopwatch; a slow step leaves a line saying how long it took.
    // A step that raises leaves no timing line: its error is what the log needs.
    template <class Work>
    auto Step(std::string_view name, Work&& work) const {
        double ms = 0;
        auto result = Timed(ms, std::forward<Work>(work));
        LogIfSlow(name, ms);
        return result;
    }

    // Runs a step and keeps its time, for a line that is written later or not at all.
    template <class Work>
    static auto Timed(double& ms, Work&& work) {
        PerformanceCounterStart();
        auto result = std::forward<Work>(work)();
        ms = PerformanceCounterElapsedMS();
        return result;
    }

    void LogIfSlow(std::string_view name, double ms) const {
        if (ms >= kSlowStepMs)
            Log(StepTookMessage(name, ms, UserDecimalPoint()));
    }

  private:
    const TMendrakeTasksBase& tasks_;
    std::int64_t id_;
    std::vector<std::string>* held_;
};

struct PassTotals {
    std::int64_t valuesLength = 0;
    std::int64_t sessions = 0;
    std::int64_t failedRows = 0;
};

void CountSessions(const UserRow& row, std::int64_t count, PassTotals& totals) {
    if (count >= 10)
        row.Log("Sessions count = " + std::to_string(count));
    totals.sessions += count;
}

// Counts the sessions of the list at `sessionsPath`, logging a list that is long or is no list.
void CheckSessions(const UserRow& row, const Json& root, const std::string& sessionsPath,
                   PassTotals& totals) {
    const Json* v = JsonFindPath(root, sessionsPath);
    if (v == nullptr || !v->is_string()) {
        row.Log("Invalid V json!");
        return;
    }
    const std::string text = row.Step(kLoadingSessionsStep, [&] { return v->get<std::string>(); });
    if (text.empty())
        return;
    const std::optional<Json> sessions =
        row.Step(kParsingSessionsStep, [&] { return ParseStoredJson(text); });
    if (!sessions)
        return;  // text that is no JSON at all is passed over without a line
    if (!sessions->is_array()) {
        row.Log("Invalid Sessions json!");
        return;
    }
    CountSessions(row, static_cast<std::int64_t>(sessions->size()), totals);
}

// The row's Values with an empty sessions list; none when the row stays as it was.
std::optional<std::string> WithoutSessions(const UserRow& row, std::string_view valuesText,
                                           Json& root, const std::string& sessionsPath) {
    // Rewriting the document would change a number that does not read back as written (a
    // float in a longer form, an integer beyond 64 bits); such a row is left for a person.
    if (!JsonNumbersSurviveRewrite(valuesText)) {
        row.Log("Values holds a number that would change on rewriting, row left unchanged!");
        return std::nullopt;
    }
    const bool set =
        row.Step(kRemovingStep, [&] { return JsonSetPath(root, sessionsPath, Json("[]")); });
    if (!set) {
        // The member is there but is no object: overwriting it would throw its value away.
        row.Log("Sessions field member is not an object, row left unchanged!");
        return std::nullopt;
    }
    return row.Step(kConvertingStep, [&] { return JsonToText(root); });
}

// Writes one row's Values on its own, as the pass did before pages. False when the row stays as
// it was.
bool StoreRow(TMendrakeTasksBase& tasks, std::int64_t id, const std::string& text) {
    const UserRow row(tasks, id);
    return row.Step(kSavingStep, [&] {
        auto& session = tasks.Engine().Session();
        // Inside a trial run's transaction a failing row would abort the whole transaction, so
        // each row gets a savepoint to fall back to.
        const bool savepoint = session.InTransaction();
        if (savepoint)
            session.ExecSQL("SAVEPOINT " + std::string(kRowSavepoint));
        try {
            const DbValue params[] = {DbValue(text), DbValue(id)};
            session.ExecSQL(kUpdateValuesSql, params);
            if (savepoint)
                session.ExecSQL("RELEASE SAVEPOINT " + std::string(kRowSavepoint));
            return true;
        } catch (const std::exception& e) {
            if (EndsThePass(tasks, e))
                throw;
            row.Log(ExceptionText(e));
            if (savepoint) {
                session.ExecSQL("ROLLBACK TO SAVEPOINT " + std::string(kRowSavepoint));
                session.ExecSQL("RELEASE SAVEPOINT " + std::string(kRowSavepoint));
            }
            return false;
        }
    });
}

// The row as nearly every row is: strict JSON whose sessions member is a string, read in one pass
// without a tree (config/json_scan.h) to the same lines, totals and new Values as the tree gives.
// The one reading also writes the compact text, so "Parsing json field Values from str" times
// both and "Removing Sessions from json field Values" times putting the empty list in its place.
// False, with nothing logged or counted, for a row that needs the tree.
bool ProcessPlainUser(const UserRow& row, const std::string& text, bool remove,
                      const std::string& sessionsPath, PassTotals& totals, PageRow& change) {
    double parseMs = 0, loadMs = 0, countMs = 0;
    std::optional<JsonAroundString> values =
        UserRow::Timed(parseMs, [&] { return ScanJsonStringAtPath(text, sessionsPath, remove); });
    if (!values)
        return false;
    const std::string sessions = UserRow::Timed(loadMs, [&] { return std::move(values->value); });
    std::optional<JsonTopLevel> list;
    if (!sessions.empty()) {
        list = UserRow::Timed(countMs, [&] { return ScanJsonTopLevel(sessions); });
        if (!list)
            return false;  // relaxed syntax or no JSON: the tree path tells which
    }
    row.LogIfSlow(kParsingValuesStep, parseMs);
    row.LogIfSlow(kLoadingSessionsStep, loadMs);
    if (list) {
        row.LogIfSlow(kParsingSessionsStep, countMs);
        if (list->isArray)
            CountSessions(row, static_cast<std::int64_t>(list->elements), totals);
        else
            row.Log("Invalid Sessions json!");
    }
    if (!remove)
        return true;
    row.Step(kRemovingStep, [&] { return values->compact.insert(values->at, "\"[]\"").size(); });
    change.value = row.Step(kConvertingStep, [&] { return std::move(values->compact); });
    return true;
}

// The text of a row's Values; a text column's value is used where it is, not copied (the
// documents are long and every row has one).
const std::string& ValuesText(const DbValue& value, std::string& converted) {
    if (value.Kind() == DbValueKind::Text)
        return value.AsTextRef();
    converted = ValueAsText(value);
    return converted;
}

// Reads one user item: its lines, its totals and, with `remove`, its new Values in `change`.
void ProcessUser(const UserRow& row, const KeyedRow& item, bool remove,
                 const std::string& sessionsPath, PassTotals& totals, PageRow& change) {
    std::string converted;
    const std::string& text = *row.Step("Loading field Values to str",
                                        [&] { return &ValuesText(item.values.at(0), converted); });
    totals.valuesLength += Utf8CharCount(text);
    if (ProcessPlainUser(row, text, remove, sessionsPath, totals, change))
        return;
    std::optional<Json> root = row.Step(kParsingValuesStep, [&] { return ParseStoredJson(text); });
    if (!root || !root->is_object()) {
        row.Log("Invalid root json!");
        return;
    }
    CheckSessions(row, *root, sessionsPath, totals);
    if (!remove)
        return;
    change.value = WithoutSessions(row, text, *root, sessionsPath);
    if (!change.value)
        ++totals.failedRows;
}

std::int64_t SessionsFieldId(TMendrakeTasksBase& tasks) {
    const DbValue field = tasks.Engine().Session().ExecSQLScalar(kSessionsFieldSql);
    const std::int64_t id = field.IsEmpty() ? 0 : field.AsInt64();
    if (id <= 0) {
        throw Error("The sessions field {E96789B2-D0E9-4B8D-A196-B151538EBD87} is not in FAFields");
    }
    return id;
}

}  // namespace

std::string StepTookMessage(std::string_view step, double ms, char decimalPoint) {
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", ms);
    std::string text(number);
    if (const auto point = text.find('.'); point != std::string::npos)
        text[point] = decimalPoint;
    return "\"" + std::string(step) + "\" took " + text + "ms";
}

char UserDecimalPoint() {
    try {
        return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
    } catch (const std::runtime_error&) {
        return '.';
    }
}

std::string FAUserPageSql() {
    return KeyedPageSql(UserPages());
}

void ProcessFAUserSessions(TMendrakeTasksBase& tasks, bool remove, int usersPerPage) {
    const std::string sessionsPath = std::to_string(SessionsFieldId(tasks)) + ".V";
    PassTotals totals;
    // One physical connection for the whole pass, instead of taking one from the pool (and
    // naming it) for every page and every row.
    const SessionConnectionHold held(tasks.Engine().Session());
    PageBatch batch(
        tasks, {"FAItems", "Id", "Values"}, usersPerPage,
        [&](std::int64_t id, const std::string& text) {
            if (!StoreRow(tasks, id, text))
                ++totals.failedRows;
        },
        [](std::int64_t id, double ms) -> std::optional<std::string> {
            if (ms < kSlowStepMs)
                return std::nullopt;
            return UserLine(id, StepTookMessage(kSavingStep, ms, UserDecimalPoint()));
        });
    ForEachRowByKey(tasks.Engine().Session(), UserPages(usersPerPage), [&](const KeyedRow& item) {
        PageRow change{item.key, {}, {}};
        const UserRow row(tasks, item.key, &change.lines);
        ProcessUser(row, item, remove, sessionsPath, totals, change);
        batch.Add(std::move(change));
    });
    batch.Flush();
    tasks.DoLog("* Total \"FAItems.Values\" length = " + std::to_string(totals.valuesLength));
    tasks.DoLog("* Total sessions before processing = " + std::to_string(totals.sessions));
    if (remove)
        tasks.DoLog("* Failed rows = " + std::to_string(totals.failedRows));
    if (totals.failedRows > 0) {
        throw Error(std::to_string(totals.failedRows) +
                    " user item(s) kept their sessions list; see the lines above");
    }
}

}  // namespace mendrake
