/*
 * Turns a task's plan into what the checks must look at, and the figures read from the server into
 * warnings, refusals and printed lines. ScopeOfPlan walks the steps and has each SQL statement
 * sorted by its first word; CheckNames then derives the names of the checks from the collected
 * scope. The finding functions decide on one reading at a time, and those that return an optional
 * stay silent when it is within bounds. The figure functions render readings whether or not they
 * led to a finding. No state is kept between calls and the server is not touched, so any figures
 * can be passed in any order.
 */
#include "tasks/catalogue/preflight_rules.h"

#include <algorithm>
#include <cstdio>

#include "tasks/framework/statement_facts.h"

namespace mendrake {
namespace {

bool Has(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The words that say how a statement works rather than on what.
bool IsOptionWord(std::string_view word) {
    // The comparison is exact, so a word must already be in upper case to be recognised.
    static constexpr std::string_view kOptions[] = {"VERBOSE", "FULL",  "FREEZE", "ANALYZE",
                                                    "ANALYSE", "TABLE", "INDEX",  "CONCURRENTLY"};
    return std::find(std::begin(kOptions), std::end(kOptions), word) != std::end(kOptions);
}

// The object a VACUUM, CLUSTER or REINDEX names, in upper case; empty when it names none (the
// whole database), names a database, schema or system, or names it quoted.
std::string NamedTable(const std::vector<std::string>& words) {
    // Words inside parentheses are options, not names. In VACUUM (FULL, ANALYZE) ORDERS the depth
    // is 1 up to the closing parenthesis, so FULL and ANALYZE are passed over and ORDERS is
    // returned at depth 0.
    int depth = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "(" || word == ")") {
            depth += word == "(" ? 1 : -1;
            continue;
        }
        if (depth > 0 || IsOptionWord(word))
            continue;
        // Empty widens the check to all tables, which covers an object that is not a single table
        // and a quoted name alike.
        if (word == "DATABASE" || word == "SYSTEM" || word == "SCHEMA" || word == "\"")
            return {};
        return word;
    }
    return {};
}

// The list keeps the order in which the plan first names its items.
void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// Adds to the scope and never clears it, so the statements of a plan accumulate. A statement with
// another first word leaves the scope as it was.
void ReadStatement(const ParsedStatement& statement, PreflightScope& scope) {
    const std::vector<std::string>& words = statement.words;
    // Without this test words[0] would read past the end of an empty list.
    if (words.empty())
        return;
    const std::string& verb = words[0];
    if (verb == "VACUUM") {
        // A plain VACUUM copies no table and only depends on old snapshots being gone; with FULL
        // it is recorded as a rewrite as well.
        scope.cleansUp = true;
        if (Has(words, "FULL"))
            scope.rewrites.push_back({NamedTable(words), false});
    } else if (verb == "CLUSTER") {
        scope.rewrites.push_back({NamedTable(words), false, true});
        // The index is taken only when a plain word follows USING: CLUSTER ORDERS USING ORDERS_PK
        // records ORDERS_PK. The test for the end must stay before the dereference. Without USING
        // no index is recorded, though the rewrite still is.
        const auto using_ = std::find(words.begin(), words.end(), "USING");
        if (using_ != words.end() && using_ + 1 != words.end() && *(using_ + 1) != "\"")
            AddOnce(scope.clusterIndexes, *(using_ + 1));
    } else if (verb == "REINDEX") {
        scope.reindexes = true;
        // REINDEX INDEX names an index, which must not be looked up as a table, so every form but
        // REINDEX TABLE is recorded with an empty name, meaning any table.
        const bool table = Has(words, "TABLE");
        scope.rewrites.push_back({table ? NamedTable(words) : std::string(), true});
    } else if (verb == "DELETE") {
        // The rows a DELETE leaves dead cannot be removed while an older snapshot may still see
        // them, so a purge depends on the same check as VACUUM.
        scope.cleansUp = true;
    }
}

// Gives the two largest units and cuts off the rest without rounding: 93784 seconds become "1 d 2
// h", 3725 become "1 h 2 min" and 59 stay "59 s".
std::string AgeText(std::chrono::seconds age) {
    const auto s = age.count();
    if (s >= 86400)
        return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
    if (s >= 3600)
        return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
    if (s >= 60)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s) + " s";
}

}  // namespace

std::vector<std::string> PreflightScope::CheckNames() const {
    std::vector<std::string> names;
    if (!rewrites.empty())
        names.emplace_back("free space for table rewrites");
    // An index on which CLUSTER orders must be valid, and a REINDEX may be what repairs one, so
    // either is reason to look.
    if (!clusterIndexes.empty() || reindexes)
        names.emplace_back("invalid indexes");
    if (cleansUp)
        names.emplace_back("snapshots holding back cleanup");
    // The ages concern the whole database whatever the plan does, so this name has no condition
    // and the list is never empty.
    names.emplace_back("transaction ID and multixact age");
    if (readsText)
        names.emplace_back("server encoding");
    if (!services.empty())
        names.emplace_back("services known to the service manager");
    return names;
}

PreflightScope ScopeOfPlan(const TaskPlan& plan) {
    PreflightScope scope;
    for (const PlannedStep& planned : plan.steps) {
        const PlanStep& step = planned.step;
        switch (step.kind) {
            case PlanStep::Kind::Sql:
                // The parsed statement is consulted for SQL steps only; the other kinds are judged
                // by their kind alone.
                ReadStatement(planned.statement, scope);
                break;
            case PlanStep::Kind::Varies:
            case PlanStep::Kind::TableDump:
            case PlanStep::Kind::FieldDump:
                scope.readsText = true;
                break;
            case PlanStep::Kind::StopService:
            case PlanStep::Kind::StartService:
                // For both kinds the step's text is the service name. A service that is stopped
                // and later started is listed once.
                AddOnce(scope.services, step.text);
                break;
            default:
                break;
        }
    }
    return scope;
}

// The buffer is ample: even the largest 64-bit count prints as 17592186044416.0 MiB, 20
// characters. 1572864 bytes give "1.5 MiB".
std::string MebibytesText(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

std::optional<PreflightFinding> SnapshotFinding(const HeldSnapshot& held,
                                                std::chrono::seconds minAge) {
    // An age equal to the minimum is already warned of. An unknown age must be tested for first,
    // and it passes on to the warning.
    if (held.age && *held.age < minAge)
        return std::nullopt;
    std::string text = "A " + held.holder + " holds " + held.holds;
    if (held.age)
        text += " for " + AgeText(*held.age);
    // The comma belongs only after an age: "holds a snapshot for 2 h 5 min, 1520 transactions
    // back", but "holds a snapshot 1520 transactions back" when the age is unknown.
    if (held.transactionsBack)
        text += std::string(held.age ? "," : "") + " " + std::to_string(*held.transactionsBack) +
                " transactions back";
    if (!held.since.empty())
        text += " (since " + held.since + ")";
    if (!held.query.empty())
        text += ": " + held.query;
    text += "; until it ends, cleanup cannot remove rows that became dead after it began";
    return PreflightFinding{false, text};
}

std::string HiddenSessionHolder(std::int64_t pid) {
    return "session PID " + std::to_string(pid) + " (another login; PID and age only)";
}

PreflightFinding HiddenSessionsFinding(std::string_view login) {
    return {false, "Sessions of other logins show " + std::string(login) +
                       " only their PID and age; to see their application, start and query, "
                       "grant it pg_read_all_stats (GRANT pg_read_all_stats TO " +
                       std::string(login) + ")"};
}

// The text is built in two halves, cleanup held back and WAL kept, and either may be missing; the
// joining words depend on which are present.
std::optional<PreflightFinding> SlotFinding(const SlotHold& slot) {
    std::string held;
    if (slot.xminAge)
        held = "its xmin is " + std::to_string(*slot.xminAge) + " transactions back";
    if (slot.catalogXminAge) {
        held += std::string(held.empty() ? "its" : ", its") + " catalog_xmin " +
                std::to_string(*slot.catalogXminAge) +
                " transactions back (the system catalogs' cleanup)";
    }
    // Zero bytes count as keeping nothing, so a slot with no xmin, no catalog_xmin and no WAL
    // behind it gives no finding.
    const bool keepsWal = slot.walBytes && *slot.walBytes > 0;
    if (held.empty() && !keepsWal)
        return std::nullopt;
    std::string text = "The replication slot '" + slot.name + "'";
    if (!held.empty())
        text += " holds back cleanup: " + held;
    if (keepsWal) {
        // With nothing held back the sentence runs straight on, as in "The replication slot 'a'
        // keeps 16.0 MiB of WAL"; otherwise a semicolon parts it from the cleanup half.
        text += std::string(held.empty() ? "" : ";") + " keeps " + MebibytesText(*slot.walBytes) +
                " of WAL from its restart_lsn " + slot.restartLsn;
    }
    return PreflightFinding{false, text + " until its consumer reads on or the slot is dropped"};
}

std::optional<PreflightFinding> WraparoundFinding(std::string_view database, std::int64_t age,
                                                  std::int64_t freezeMaxAge) {
    // Only an age beyond the limit warns: with a limit of 200000000, that age passes and 200000001
    // does not.
    if (age <= freezeMaxAge)
        return std::nullopt;
    return PreflightFinding{
        false, "The oldest unfrozen transaction ID of database " + std::string(database) + " is " +
                   std::to_string(age) + " transactions old, beyond autovacuum_freeze_max_age (" +
                   std::to_string(freezeMaxAge) +
                   "): DBVacuum freezes it and keeps the server from stopping at wraparound"};
}

std::optional<PreflightFinding> MultixactWraparoundFinding(std::string_view database,
                                                           std::int64_t age,
                                                           std::int64_t freezeMaxAge) {
    if (age <= freezeMaxAge)
        return std::nullopt;
    return PreflightFinding{
        false, "The oldest multixact ID of database " + std::string(database) + " is " +
                   std::to_string(age) +
                   " multixacts old, beyond autovacuum_multixact_freeze_max_age (" +
                   std::to_string(freezeMaxAge) +
                   "): DBVacuum freezes it and keeps the server from stopping at wraparound"};
}

std::optional<PreflightFinding> EncodingFinding(std::string_view encoding) {
    // This compares with the server's own spelling of the name; "UTF-8" or "utf8" would bring the
    // warning.
    if (encoding == "UTF8")
        return std::nullopt;
    return PreflightFinding{false, "The server's encoding is " + std::string(encoding) +
                                       ", not UTF8: text the task reads or writes may not "
                                       "convert"};
}

PreflightFinding InvalidIndexFinding(std::string_view index, std::string_view table,
                                     bool clusteredOn, bool reindexes) {
    const std::string what = "The index " + std::string(index) + " on " + std::string(table) +
                             " is invalid (a CREATE INDEX CONCURRENTLY that failed leaves one)";
    // Ordering by the index is decided first, so it refuses even when the plan also reindexes.
    if (clusteredOn)
        return {true, what +
                          ": CLUSTER refuses to order a table by it; drop it or "
                          "REINDEX INDEX it first"};
    return {false, what + (reindexes ? ": the REINDEX rebuilds it" : "")};
}

PreflightFinding UnknownServiceFinding(std::string_view task, std::string_view service) {
    return {true, std::string(task) + " stops and starts the service " + std::string(service) +
                      ", which the service manager does not know: with [Services] "
                      "Backend=command Mendrake.ini needs a section [Service " +
                      std::string(service) + "], with systemd the unit must exist"};
}

}  // namespace mendrake

namespace mendrake {

// A figure without a limit ends after its value: two invalid indexes print as "Invalid indexes:
// 2".
std::string PreflightFigureLine(const PreflightFigure& figure) {
    return figure.name + ": " + figure.value + (figure.limit.empty() ? "" : ", " + figure.limit);
}

// The limit is stated whether or not the age exceeds it; the words must agree with the comparison
// in WraparoundFinding.
PreflightFigure WraparoundFigure(std::int64_t age, std::int64_t freezeMaxAge) {
    return {"Transaction ID age (age of datfrozenxid)", std::to_string(age) + " transactions", age,
            "transactions",
            "warned of beyond autovacuum_freeze_max_age (" + std::to_string(freezeMaxAge) + ")"};
}

PreflightFigure MultixactWraparoundFigure(std::int64_t age, std::int64_t freezeMaxAge) {
    return {"Multixact ID age (mxid_age of datminmxid)", std::to_string(age) + " multixacts", age,
            "multixacts",
            "warned of beyond autovacuum_multixact_freeze_max_age (" +
                std::to_string(freezeMaxAge) + ")"};
}

PreflightFigure OldestSnapshotFigure(const std::vector<HeldSnapshot>& held,
                                     std::chrono::seconds minAge) {
    // Points into the caller's list, which stays unchanged while the figure is built.
    const HeldSnapshot* oldest = nullptr;
    for (const HeldSnapshot& holder : held) {
        // Holders without a known age are skipped, and of two equally old ones the first is kept.
        if (holder.age && (oldest == nullptr || *holder.age > *oldest->age))
            oldest = &holder;
    }
    PreflightFigure figure{"Oldest snapshot or transaction ID of a session",
                           "none",
                           {},
                           "seconds",
                           "warned of from " + AgeText(minAge) + " (PreflightSnapshotAge)"};
    if (oldest != nullptr) {
        figure.value = AgeText(*oldest->age) + " (" + oldest->holder + ")";
        // The number keeps the full seconds that the text cuts: 7500 is shown as "2 h 5 min".
        figure.number = oldest->age->count();
    }
    return figure;
}

PreflightFigure CleanupHorizonFigure(const std::vector<HeldSnapshot>& held,
                                     const std::vector<SlotHold>& slots) {
    std::optional<std::int64_t> back;
    std::string by;
    // Keeps the greatest age seen so far with its holder. A tie stays with the one considered
    // first, so a session or prepared transaction goes before a slot.
    const auto consider = [&](const std::optional<std::int64_t>& age, const std::string& holder) {
        if (age && (!back || *age > *back)) {
            back = age;
            by = holder;
        }
    };
    for (const HeldSnapshot& holder : held)
        consider(holder.transactionsBack, holder.holder);
    // A slot's catalog_xmin is left out because it holds back the system catalogs only, not the
    // user tables this horizon is about.
    for (const SlotHold& slot : slots)
        consider(slot.xminAge, "replication slot '" + slot.name + "'");
    PreflightFigure figure{"Cleanup horizon (xmin)", "not held back", {}, "transactions", ""};
    if (back) {
        figure.value = std::to_string(*back) + " transactions back (" + by + ")";
        figure.number = back;
    }
    return figure;
}

PreflightFigure EncodingFigure(std::string_view encoding) {
    return {"Server encoding", std::string(encoding), {}, "", "warned of unless UTF8"};
}

// The count is given both as text and as a signed number, the type every figure carries.
PreflightFigure InvalidIndexesFigure(std::size_t count) {
    return {"Invalid indexes", std::to_string(count), static_cast<std::int64_t>(count), "indexes",
            ""};
}

}  // namespace mendrake
