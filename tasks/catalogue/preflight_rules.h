#pragma once

// The checks on the database before a task's first statement: what a task's plan asks them to
// look at, and the decision on each figure they read. The reading is in preflight_checks.h;
// everything here is plain data, so the rules can be tried against any figures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/catalogue/task_plan.h"

namespace mendrake {

struct PreflightFinding {
    bool refuses = false;  // the run would be refused; else a warning
    std::string text;
    bool operator==(const PreflightFinding&) const = default;
};

// A figure the checks measured, shown by "mendrake-cli -Check" beside the findings: what was
// measured, its value and, where a rule compares it with something, what that was.
struct PreflightFigure {
    std::string name;   // "Transaction ID age", "Free space on /var/lib/pgsql (data directory)"
    std::string value;  // "41.2 MiB", "1520 transactions", "none"
    std::optional<std::int64_t> number{};  // the value as a number in `unit`, when it is one
    std::string unit;                      // "bytes", "seconds", "transactions", "multixacts"
    std::string limit;      // what the value was compared with, a phrase; empty when nothing
    bool estimate = false;  // the limit (a need worked out from sizes) is an estimate
    bool operator==(const PreflightFigure&) const = default;
};

// What a round of checks found and the figures it found it by.
struct PreflightReport {
    std::vector<PreflightFinding> findings;
    std::vector<PreflightFigure> figures;
};

// "Transaction ID age: 1520 transactions, warned of beyond autovacuum_freeze_max_age (200000000)"
std::string PreflightFigureLine(const PreflightFigure& figure);

// A table or index the plan rewrites: a name in upper case as the statement gives it (empty: the
// statement names none and may rewrite any), whether all indexes of a table are what is rebuilt
// (REINDEX) rather than a table with its indexes (VACUUM FULL, CLUSTER), and whether the rows
// are sorted on the way (CLUSTER).
struct PlannedRewrite {
    std::string table;
    bool indexOnly = false;
    bool sorts = false;
    bool operator==(const PlannedRewrite&) const = default;
};

// What a task's plan (its chained tasks and scripts included) asks the checks to look at.
struct PreflightScope {
    std::vector<PlannedRewrite> rewrites;     // VACUUM FULL, CLUSTER, REINDEX
    std::vector<std::string> clusterIndexes;  // CLUSTER ... USING these (upper case)
    bool reindexes = false;
    bool cleansUp = false;              // VACUUM of any kind, and the purges (DELETE)
    bool readsText = false;             // passes of its own over the data, and dumps
    std::vector<std::string> services;  // services the task itself stops or starts

    // The checks a run makes for this scope, for -Plan: "free space for table rewrites", ...
    std::vector<std::string> CheckNames() const;
};

PreflightScope ScopeOfPlan(const TaskPlan& plan);

// Something that holds back the server's cleanup: a session's snapshot or transaction ID, or a
// prepared transaction.
struct HeldSnapshot {
    std::string holder;  // "session PID 4711 (psql)", "prepared transaction 'x'", ...
    std::optional<std::chrono::seconds> age;  // none when the server keeps or shows no time for it
    std::string since;                        // when it began, as the server gives it; may be empty
    std::string query;  // the start of its query, literals hidden; may be empty
    std::optional<std::int64_t>
        transactionsBack{};            // the age of its xmin or xid in transaction IDs
    std::string holds = "a snapshot";  // or "a transaction ID"
};

// A warning for a holder at least `minAge` old (a session's snapshot; prepared transactions are
// given with minAge 0). A holder whose time is not known (a session of another login) is always
// reported: it may be as old as any.
std::optional<PreflightFinding> SnapshotFinding(const HeldSnapshot& held,
                                                std::chrono::seconds minAge);

// The holder text of a session whose details the server hides from this login.
std::string HiddenSessionHolder(std::int64_t pid);

// Said once when any session's details were hidden: how this login could see them.
PreflightFinding HiddenSessionsFinding(std::string_view login);

// A replication slot: the ages of its xmin (holds back all cleanup) and catalog_xmin (holds back
// the system catalogs' cleanup), and the WAL it keeps from its restart_lsn.
struct SlotHold {
    std::string name;
    std::optional<std::int64_t> xminAge;
    std::optional<std::int64_t> catalogXminAge;
    std::optional<std::uint64_t> walBytes;
    std::string restartLsn;
};

// A warning for a slot that holds back cleanup or keeps WAL; none for one that does neither.
std::optional<PreflightFinding> SlotFinding(const SlotHold& slot);

// A warning when the database's oldest unfrozen transaction ID is older than the server's
// autovacuum_freeze_max_age, naming the task that freezes it.
std::optional<PreflightFinding> WraparoundFinding(std::string_view database, std::int64_t age,
                                                  std::int64_t freezeMaxAge);

// The same for the oldest multixact ID against autovacuum_multixact_freeze_max_age.
std::optional<PreflightFinding> MultixactWraparoundFinding(std::string_view database,
                                                           std::int64_t age,
                                                           std::int64_t freezeMaxAge);

// A warning when the server's encoding is not UTF8 and the task reads text.
std::optional<PreflightFinding> EncodingFinding(std::string_view encoding);

// An index that is not valid (a CREATE INDEX CONCURRENTLY that failed): a CLUSTER on it is
// refused, any other rewrite is warned of.
PreflightFinding InvalidIndexFinding(std::string_view index, std::string_view table,
                                     bool clusteredOn, bool reindexes);

// A service the task stops or starts that the service manager does not know: refused, since the
// task would wait for a state that never comes after its statements were committed.
PreflightFinding UnknownServiceFinding(std::string_view task, std::string_view service);

// The figures of the checks above, each a plain function of what was read.
PreflightFigure WraparoundFigure(std::int64_t age, std::int64_t freezeMaxAge);
PreflightFigure MultixactWraparoundFigure(std::int64_t age, std::int64_t freezeMaxAge);
// The oldest holder whose time is known, against the age from which a session is warned of;
// none known: the value is "none".
PreflightFigure OldestSnapshotFigure(const std::vector<HeldSnapshot>& held,
                                     std::chrono::seconds minAge);
// How far back the oldest of the holders (slots' xmin included) holds the cleanup horizon.
PreflightFigure CleanupHorizonFigure(const std::vector<HeldSnapshot>& held,
                                     const std::vector<SlotHold>& slots);
PreflightFigure EncodingFigure(std::string_view encoding);
PreflightFigure InvalidIndexesFigure(std::size_t count);

// "41.2 MiB"
std::string MebibytesText(std::uint64_t bytes);

}  // namespace mendrake
