#pragma once

// The free space a table rewrite needs, as a plain function of figures, and how the data
// directory found on this machine is told to be the connected server's. The figures are read in
// preflight_space_check.h.
//
// A rewrite (VACUUM FULL, CLUSTER, REINDEX) writes, while the old files stay until it commits:
// - the new copy of the table, its TOAST and indexes (or, for REINDEX, of all the table's indexes
//   at once) on the file system of each tablespace they are in;
// - about as much WAL again on the file system of pg_wal, unless wal_level is minimal or the
//   table is unlogged;
// - for CLUSTER, a sort of the table's rows in the temporary files (temp_tablespaces, or
//   pgsql_tmp of the database's tablespace).
// A whole-database rewrite commits table by table and frees each old copy, but while a
// replication slot or a failing archiver holds WAL, the WAL of every rewrite stays.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/catalogue/preflight_rules.h"

namespace mendrake {

// One file system the server writes to, with what it holds ("data directory, WAL").
struct FileSystemRoom {
    std::string path;  // as the server names it
    std::string holds;
    std::uint64_t freeBytes = 0;
};

// What one rewrite writes to one of the rooms.
struct SpaceNeed {
    std::size_t room = 0;  // index into the rooms
    std::uint64_t bytes = 0;
    std::string what;  // "new copy", "WAL", "CLUSTER's sort"
    bool wal = false;  // WAL, which a holder of WAL keeps past the rewrite's end
    bool operator==(const SpaceNeed&) const = default;
};

// One rewrite of the run: one table (with its indexes), or all indexes of one table.
struct RewriteNeeds {
    std::string relation;  // "public.big", "the indexes of public.big"
    std::vector<SpaceNeed> needs;
};

// A refusal for each room where the worst rewrite does not fit with `marginBytes` left free.
// With WAL held (`walHeldBy` names the holder: "replication slot 's'"), the WAL of all rewrites
// counts together with the largest rest of one rewrite. A room no rewrite writes to is never
// named.
std::vector<PreflightFinding> RewriteSpaceFindings(std::string_view task,
                                                   const std::vector<RewriteNeeds>& rewrites,
                                                   const std::vector<FileSystemRoom>& rooms,
                                                   std::uint64_t marginBytes,
                                                   std::string_view walHeldBy);

// For each room a rewrite writes to: its free space against what the worst rewrite needs there
// (counted as for the refusals above) and the margin; an estimate, since the needs are.
std::vector<PreflightFigure> RewriteSpaceFigures(const std::vector<RewriteNeeds>& rewrites,
                                                 const std::vector<FileSystemRoom>& rooms,
                                                 std::uint64_t marginBytes,
                                                 std::string_view walHeldBy);

// What postmaster.pid in a data directory says: the postmaster's PID (in its own PID
// namespace), the data directory as the server names it and its port.
struct PostmasterPidFile {
    int pid = 0;
    std::string dataDirectory;
    int port = 0;
    bool operator==(const PostmasterPidFile&) const = default;
};

// None when the text is not a postmaster.pid of a running server (too few lines, no numbers).
std::optional<PostmasterPidFile> ParsePostmasterPid(std::string_view text);

// Why the file does not belong to the server on `port` whose postmaster has `postmasterPid`;
// none when it does.
std::optional<std::string> PostmasterPidMismatch(const PostmasterPidFile& file, int port,
                                                 int postmasterPid);

// A warning that the free space could not be checked, and why: never an all-clear.
PreflightFinding SpaceNotCheckedFinding(std::string_view task, std::string_view reason);

}  // namespace mendrake
