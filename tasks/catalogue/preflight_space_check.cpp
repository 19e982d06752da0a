/*
 * Works out how many bytes the planned table rewrites will put on each file system and sets that
 * against the room there. The server's settings are read first, then the data directory is
 * confirmed to belong to the connected server; only then are paths measured, since those of a
 * server elsewhere would mean different disks here. Each table's copies, WAL and sort files become
 * needs that refer to a file system by its index in one RoomFinder, so needs and rooms must come
 * from the same finder. The rules turn both into findings and figures. The free space of the data
 * directory alone is found along the same path.
 */
#include "tasks/catalogue/preflight_space_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "db/db_session.h"
#include "db/query_ext.h"
#include "platform/free_space.h"
#include "platform/process_view.h"
#include "tasks/catalogue/preflight_space_rules.h"

namespace mendrake {
namespace {

// The columns are read by position in ReadServerFigures, so their order must change together with
// the code there.
constexpr std::string_view kServerSql =
    "SELECT pg_catalog.pg_backend_pid(), pg_catalog.current_setting('port')::integer, "
    "pg_catalog.current_setting('wal_level'), pg_catalog.current_setting('temp_tablespaces'), "
    "d.dattablespace::bigint FROM pg_catalog.pg_database d "
    "WHERE d.datname = pg_catalog.current_database()";
// The location is empty for the built-in tablespaces, which lie inside the data directory;
// OfTablespace relies on that.
constexpr std::string_view kTablespacesSql =
    "SELECT oid::bigint, spcname, pg_catalog.pg_tablespace_location(oid) "
    "FROM pg_catalog.pg_tablespace ORDER BY 1";
// Who keeps WAL past a checkpoint: a slot from its restart_lsn on, an archiver whose last
// attempt failed until it succeeds.
constexpr std::string_view kWalHolderSql =
    "SELECT concat_ws(' and ', (SELECT 'replication slot ' || "
    "string_agg(pg_catalog.quote_literal(slot_name), ', ' ORDER BY slot_name) "
    "FROM pg_catalog.pg_replication_slots WHERE restart_lsn IS NOT NULL), "
    "(SELECT 'the archiver, which failed on ' || last_failed_wal "
    "FROM pg_catalog.pg_stat_archiver WHERE pg_catalog.current_setting('archive_mode') <> 'off' "
    "AND last_failed_time IS NOT NULL "
    "AND (last_archived_time IS NULL OR last_failed_time > last_archived_time)))";
// Temporary tables of other sessions are not rewritten; a partitioned table has no storage.
constexpr std::string_view kTablesSql =
    "SELECT c.oid::bigint, c.oid::regclass::text, c.relpersistence = 'p', "
    "c.reltablespace::bigint, pg_catalog.pg_table_size(c.oid), "
    "pg_catalog.pg_relation_size(c.oid) FROM pg_catalog.pg_class c "
    "WHERE c.relkind IN ('r', 'm') AND c.relpersistence <> 't' "
    "AND (:name = '' OR pg_catalog.upper(c.relname) = :name) ORDER BY 1";
// The indexes of those tables and of their TOAST tables (the table's size holds the latter).
constexpr std::string_view kIndexesSql =
    "SELECT c.oid::bigint, x.reltablespace::bigint, pg_catalog.pg_relation_size(x.oid), "
    "i.indrelid = c.oid FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_index i ON i.indrelid IN (c.oid, c.reltoastrelid) "
    "JOIN pg_catalog.pg_class x ON x.oid = i.indexrelid "
    "WHERE c.relkind IN ('r', 'm') AND c.relpersistence <> 't' "
    "AND (:name = '' OR pg_catalog.upper(c.relname) = :name) ORDER BY 1";

constexpr std::size_t kPostmasterPidMaxBytes = 4096;

struct Tablespace {
    std::string name;
    std::string location;  // as the server names it; empty for the data directory's own
};

// Read once for each check. RewritePlaces keeps a reference to it, so it must outlive that object.
struct ServerFigures {
    int backendPid = 0;
    int port = 0;
    // False only with wal_level minimal, where the server can sync a rewritten table's new files
    // to disk instead of logging their contents.
    bool writesWal = true;
    std::vector<std::string> tempTablespaces;
    // The tablespace meant by a table or index whose own tablespace is given as 0.
    std::int64_t databaseTablespace = 0;
    std::map<std::int64_t, Tablespace> tablespaces;
    // Empty when neither a slot nor the archiver keeps WAL.
    std::string walHeldBy;
};

// The names of temp_tablespaces as the server reads the list: unquoted names in lower case.
std::vector<std::string> TablespaceNames(const std::string& list) {
    std::vector<std::string> names;
    std::string name;
    bool quoted = false;
    // Tells an empty piece between commas, which is dropped, from a name that has begun. An empty
    // setting therefore gives no names.
    bool any = false;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        // A comma is supplied past the end so that the last name is stored by the same branch as
        // the others: for "a,b" the step at index 3 stores b.
        const char c = i < list.size() ? list[i] : ',';
        if (quoted) {
            // A doubled quotation mark inside a quoted name stands for one, and the second is
            // stepped over. Without this test the first would end the name.
            if (c == '"' && i + 1 < list.size() && list[i + 1] == '"') {
                name += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                name += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            if (any)
                names.push_back(name);
            name.clear();
            any = false;
        } else if (c != ' ' && c != '\t') {
            // The cast is needed because tolower is undefined for negative values, which a plain
            // char may hold for bytes beyond ASCII.
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            any = true;
        }
    }
    return names;
}

ServerFigures ReadServerFigures(TDB_Engine_Session_Base& session) {
    ServerFigures figures;
    TDBQueryExt server(session);
    server.SetSQL(std::string(kServerSql));
    server.OpenFetchAll();
    figures.backendPid = server.Fields(0).AsInteger();
    figures.port = server.Fields(1).AsInteger();
    figures.writesWal = server.Fields(2).AsString() != "minimal";
    figures.tempTablespaces = TablespaceNames(server.Fields(3).AsString());
    figures.databaseTablespace = server.Fields(4).AsLargeInt();
    TDBQueryExt tablespaces(session);
    tablespaces.SetSQL(std::string(kTablespacesSql));
    tablespaces.OpenFetchAll();
    for (; !tablespaces.Eof(); tablespaces.Next()) {
        figures.tablespaces[tablespaces.Fields(0).AsLargeInt()] = {
            tablespaces.Fields(1).AsString(), tablespaces.Fields(2).AsString()};
    }
    // concat_ws leaves out null parts, so the text is empty when nobody holds WAL and has " and "
    // only when both do.
    figures.walHeldBy = session.ExecSQLScalar(kWalHolderSql).AsString();
    return figures;
}

// The data directory as the connected server names it, confirmed through its postmaster.pid;
// none, with the reason, when it cannot be.
std::optional<std::string> ConfirmedDataDirectory(const ServerFigures& figures,
                                                  std::string& reason) {
    const int pid = figures.backendPid;
    const std::string process = "the session's server process (PID " + std::to_string(pid) + ")";
    // The process ID comes from the server, which may run on another machine or in a container, so
    // a local process with that number proves nothing by itself. The steps below narrow it down
    // before its directory is believed.
    const auto text =
        ProcessDirectoryFileText(pid, "postgres", "postmaster.pid", kPostmasterPidMaxBytes);
    // The server counts process IDs in its own namespace. If the local process goes by a different
    // number in its own namespace, it is not the one serving this session.
    if (!text || OwnNamespacePid(pid) != pid) {
        reason = process + " is not on this machine, or its data directory cannot be read here";
        return std::nullopt;
    }
    const auto file = ParsePostmasterPid(*text);
    if (!file) {
        reason = "the postmaster.pid in the data directory of " + process +
                 " is not one of a running server";
        return std::nullopt;
    }
    // Another PostgreSQL server on this machine could have a process with the same number. The
    // file must therefore agree with the session's port and with the parent of that process, the
    // postmaster; an unknown parent is passed as 0.
    const auto mismatch =
        PostmasterPidMismatch(*file, figures.port, ParentOwnNamespacePid(pid).value_or(0));
    if (mismatch) {
        reason = "the data directory of process " + std::to_string(pid) +
                 " on this machine is not the connected server's: " + *mismatch;
        return std::nullopt;
    }
    // This is the path as the server names it, so it must go through RoomFinder, which resolves it
    // in the process's root, before it is measured.
    return file->dataDirectory;
}

// The file systems the needs fall on, found as the server process sees the paths; each file
// system once, with only what the rewrites put there.
class RoomFinder {
  public:
    explicit RoomFinder(int pid) : pid_(pid) {}

    // Returns an index into Rooms(), or none when the path cannot be measured. Failures are
    // remembered too, so a path is tried once and appears once among the unreachable ones.
    std::optional<std::size_t> Of(const std::string& path, const std::string& holds) {
        auto known = byPath_.find(path);
        if (known == byPath_.end())
            known = byPath_.emplace(path, Measure(path)).first;
        if (!known->second)
            return std::nullopt;
        std::vector<std::string>& labels = labels_[*known->second];
        // Whole labels are compared, not the joined text: "tablespace a" would otherwise seem
        // present once "tablespace ab" was there.
        if (std::find(labels.begin(), labels.end(), holds) == labels.end()) {
            labels.push_back(holds);
            FileSystemRoom& room = rooms_[*known->second];
            room.holds += (room.holds.empty() ? "" : ", ") + holds;
        }
        return known->second;
    }

    const std::vector<FileSystemRoom>& Rooms() const { return rooms_; }
    const std::vector<std::string>& Unreachable() const { return unreachable_; }

  private:
    // Paths on the same device share one room, so their needs count against the same free bytes.
    // If the data directory got index 0 and pg_wal lies on its disk, pg_wal gets 0 as well.
    std::optional<std::size_t> Measure(const std::string& path) {
        // The path is resolved twice over: one form can be opened from this process for measuring,
        // the other is what the server process sees and goes into the texts.
        const auto resolved = ResolveInProcessRoot(pid_, path);
        const auto space = resolved ? SpaceOfFileSystem(resolved->fromHere) : std::nullopt;
        if (!space) {
            unreachable_.push_back(path);
            return std::nullopt;
        }
        if (const auto it = byDevice_.find(space->device); it != byDevice_.end())
            return it->second;
        // The new index is the size before the push. rooms_ and labels_ must grow together, since
        // one index serves both.
        byDevice_.emplace(space->device, rooms_.size());
        rooms_.push_back({resolved->asSeen, "", space->freeBytes});
        labels_.emplace_back();
        return rooms_.size() - 1;
    }

    int pid_;
    std::vector<FileSystemRoom> rooms_;
    std::vector<std::vector<std::string>> labels_;  // what each room holds, each once
    std::vector<std::string> unreachable_;
    std::map<std::string, std::optional<std::size_t>> byPath_;
    std::map<std::uint64_t, std::size_t> byDevice_;
};

struct Place {
    std::string path;
    std::string holds;
};

// Maps what a rewrite writes to the path it lands on and the label for it. It measures nothing
// itself.
class RewritePlaces {
  public:
    RewritePlaces(const ServerFigures& figures, std::string dataDirectory)
        : figures_(figures), data_(std::move(dataDirectory)) {}

    Place OfTablespace(std::int64_t oid) const {
        // PostgreSQL stores 0 for an object in its database's default tablespace, so 0 is replaced
        // before the lookup.
        const auto it = figures_.tablespaces.find(oid == 0 ? figures_.databaseTablespace : oid);
        // An unknown tablespace is counted as the data directory too, so its bytes are not
        // dropped.
        if (it == figures_.tablespaces.end() || it->second.location.empty())
            return {data_, "data directory"};
        return {it->second.location, "tablespace " + it->second.name};
    }
    // A path of its own, because pg_wal may be a symbolic link to another disk; when it is not,
    // RoomFinder joins it with the data directory.
    Place Wal() const { return {data_ + "/pg_wal", "WAL"}; }
    // A sort's files go to one of temp_tablespaces, which one is not known in advance: each is
    // counted. Names that are not tablespaces the server skips.
    std::vector<Place> Temporary() const {
        std::vector<Place> places;
        for (const std::string& name : figures_.tempTablespaces) {
            for (const auto& [oid, tablespace] : figures_.tablespaces) {
                if (tablespace.name == name)
                    places.push_back({OfTablespace(oid).path, "temporary files"});
            }
        }
        // With temp_tablespaces empty, or naming none that exists, the files go to the database's
        // default tablespace.
        if (places.empty())
            places.push_back({OfTablespace(0).path, "temporary files"});
        return places;
    }

  private:
    const ServerFigures& figures_;
    std::string data_;
};

// The tablespace numbers are kept as the catalogue gives them, 0 included; OfTablespace interprets
// them.
struct TableFigures {
    std::string name;
    bool logged = true;
    std::int64_t tablespace = 0;
    std::uint64_t tableBytes = 0;                                    // with its TOAST
    std::uint64_t heapBytes = 0;                                     // the rows a CLUSTER sorts
    std::vector<std::pair<std::int64_t, std::uint64_t>> ownIndexes;  // tablespace, bytes
    std::vector<std::pair<std::int64_t, std::uint64_t>> toastIndexes;
};

// An empty name reads every table. Otherwise the match ignores case and schema, so ORDERS finds
// each table called orders in any schema, and all of them are counted.
std::map<std::int64_t, TableFigures> ReadTables(TDB_Engine_Session_Base& session,
                                                const std::string& name) {
    std::map<std::int64_t, TableFigures> tables;
    TDBQueryExt query(session);
    query.SetSQL(std::string(kTablesSql));
    query.SetParam("name", DbValue(name));
    query.OpenFetchAll();
    for (; !query.Eof(); query.Next()) {
        tables[query.Fields(0).AsLargeInt()] = {
            query.Fields(1).AsString(),
            query.Fields(2).AsBoolean(),
            query.Fields(3).AsLargeInt(),
            static_cast<std::uint64_t>(query.Fields(4).AsLargeInt()),
            static_cast<std::uint64_t>(query.Fields(5).AsLargeInt()),
            {},
            {}};
    }
    TDBQueryExt indexes(session);
    indexes.SetSQL(std::string(kIndexesSql));
    indexes.SetParam("name", DbValue(name));
    indexes.OpenFetchAll();
    for (; !indexes.Eof(); indexes.Next()) {
        // The two queries run one after the other, so an index may belong to a table the first did
        // not return; it is skipped.
        const auto table = tables.find(indexes.Fields(0).AsLargeInt());
        if (table == tables.end())
            continue;
        // An index that is not on the table itself is on its TOAST table. The two are kept apart
        // because only a REINDEX counts the latter separately.
        auto& list =
            indexes.Fields(3).AsBoolean() ? table->second.ownIndexes : table->second.toastIndexes;
        list.emplace_back(indexes.Fields(1).AsLargeInt(),
                          static_cast<std::uint64_t>(indexes.Fields(2).AsLargeInt()));
    }
    return tables;
}

}  // namespace

void CheckRewriteSpace(TDB_Engine_Session_Base& session, std::string_view task,
                       const PreflightScope& scope, const PreflightSettings& settings,
                       PreflightReport& report) {
    std::vector<PreflightFinding>& findings = report.findings;
    const ServerFigures figures = ReadServerFigures(session);
    std::string reason;
    const auto dataDirectory = ConfirmedDataDirectory(figures, reason);
    // Without a confirmed directory no path is measured: the reason becomes a finding, and no
    // space figures are added.
    if (!dataDirectory) {
        findings.push_back(SpaceNotCheckedFinding(task, reason));
        return;
    }
    const RewritePlaces places(figures, *dataDirectory);
    RoomFinder rooms(figures.backendPid);
    std::vector<RewriteNeeds> rewrites;
    // Nothing to write means no need, and the path is not even measured. Where the room cannot be
    // measured the need is left out, and the path is reported through Unreachable() below.
    const auto add = [&](RewriteNeeds& rewrite, const Place& place, std::uint64_t bytes,
                         const std::string& what, bool wal) {
        if (bytes == 0)
            return;
        if (const auto room = rooms.Of(place.path, place.holds))
            rewrite.needs.push_back({*room, bytes, what, wal});
    };
    for (const PlannedRewrite& planned : scope.rewrites) {
        for (const auto& [oid, table] : ReadTables(session, planned.table)) {
            RewriteNeeds rewrite{planned.indexOnly ? "the indexes of " + table.name : table.name,
                                 {}};
            // Sums all new copies of this table, as they pass through WAL in full. A table of 100
            // MiB with indexes of 10 and 20 MiB needs 130 MiB for the copies and 130 MiB more for
            // WAL.
            std::uint64_t written = 0;
            const auto copy = [&](std::int64_t tablespace, std::uint64_t bytes) {
                add(rewrite, places.OfTablespace(tablespace), bytes, "new copy", false);
                written += bytes;
            };
            if (!planned.indexOnly)
                copy(table.tablespace, table.tableBytes);
            for (const auto& [tablespace, bytes] : table.ownIndexes)
                copy(tablespace, bytes);
            // REINDEX TABLE rebuilds the TOAST table's index too; a rewrite of the table counts
            // it in the table's size.
            if (planned.indexOnly) {
                for (const auto& [tablespace, bytes] : table.toastIndexes)
                    copy(tablespace, bytes);
            }
            // This must follow the copies, since their sum is the need. Unlogged tables are left
            // out because their contents are not written to WAL.
            if (figures.writesWal && table.logged)
                add(rewrite, places.Wal(), written, "WAL", true);
            // Only the rows pass through the sort, so its size is that of the heap without TOAST
            // and indexes. Each possible place must have room for the whole of it.
            if (planned.sorts && !planned.indexOnly) {
                for (const Place& temporary : places.Temporary())
                    add(rewrite, temporary, table.heapBytes, "CLUSTER's sort", false);
            }
            // An empty table without indexes is dropped. The test is on the bytes written, not on
            // the needs, so a rewrite whose file systems could not be measured is still handed on.
            if (written > 0)
                rewrites.push_back(std::move(rewrite));
        }
    }
    // Read only after the loop, because the finder learns of paths as needs are added.
    for (const std::string& path : rooms.Unreachable()) {
        findings.push_back(SpaceNotCheckedFinding(
            task, path + " cannot be measured as the server process sees it"));
    }
    for (PreflightFinding& finding : RewriteSpaceFindings(
             task, rewrites, rooms.Rooms(), settings.spaceMarginBytes, figures.walHeldBy)) {
        findings.push_back(std::move(finding));
    }
    // Uses the same rewrites, rooms and margin as the findings, so the figures shown are those the
    // decision rests on.
    for (PreflightFigure& figure : RewriteSpaceFigures(
             rewrites, rooms.Rooms(), settings.spaceMarginBytes, figures.walHeldBy)) {
        report.figures.push_back(std::move(figure));
    }
}

// The reason is set only when none is returned; on success it keeps what the caller put in.
std::optional<std::uint64_t> DataDirectoryFreeBytes(TDB_Engine_Session_Base& session,
                                                    std::string& reason) {
    const ServerFigures figures = ReadServerFigures(session);
    const auto dataDirectory = ConfirmedDataDirectory(figures, reason);
    if (!dataDirectory)
        return std::nullopt;
    RoomFinder rooms(figures.backendPid);
    // The label has no bearing on the result here, as only the free bytes are used.
    const auto room = rooms.Of(*dataDirectory, "data directory");
    if (!room) {
        reason = *dataDirectory + " cannot be measured as the server process sees it";
        return std::nullopt;
    }
    return rooms.Rooms()[*room].freeBytes;
}

}  // namespace mendrake
