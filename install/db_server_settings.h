#pragma once

#include <cstdint>
#include <string>

namespace mendrake {

// How the database server treats damaged pages.
enum class TTkPGRecoveryMode : int {
    pgrmNone = 0,
    pgrmIgnoreChecksumFailure = 1,
    pgrmZeroDamagedPages = 2,
    pgrmBoth = 3,
};

// The installation's database-server settings from "TkDBSrvr.ini" beside the program. A plain
// value: callers get their own copy. Folder paths are absolute and end with "/".
struct TTkDBSrvrConfig {
    struct PgSection {
        std::string ServiceName;
        std::string ServiceDisplayName;
        std::string ServiceDescr;
        std::string BinPath;
        std::uint16_t Port = 0;
        std::string ExternalAddress;
        std::uint16_t ExternalPort = 0;
        std::string Params;
        std::string DatabaseClusterPath;
        bool DisableSSL = false;
        bool DisablePGHelper = false;
        std::int32_t MaxConnections = 0;
        std::string SharedBuffers;
        std::string WorkMem;
        std::string MaintanceWorkMem;
        TTkPGRecoveryMode RecoveryMode = TTkPGRecoveryMode::pgrmNone;

        bool operator==(const PgSection&) const = default;
    };
    struct SfSection {
        std::string DatabaseName;        // lower case
        std::string SourceDatabaseName;  // lower case, may be empty
        bool ManyDatabases = false;
        bool SessionAppName = false;
        bool DirectExecute = false;

        bool operator==(const SfSection&) const = default;
    };

    PgSection PG;
    SfSection SF;

    bool operator==(const TTkDBSrvrConfig&) const = default;

    // PG.DatabaseClusterPath + "PG_VERSION".
    std::string GetDatabaseClusterVersionFilePath() const;
    // The text of that file without surrounding blanks and control characters; "" without a file.
    std::string GetDatabaseClusterVersion() const;
};

// The file name that ReadDBSrvrConfig looks for beside the program, and the PostgreSQL client
// library whose presence decides the bin folder.
inline constexpr const char* kDBSrvrConfigFileName = "TkDBSrvr.ini";
inline constexpr const char* kPostgresClientLibrary = "libpq.so.5";

// Reads the settings file at `settingsFilePath` (any folder; relative folders in it are taken
// from the file's own folder). A missing or unreadable file and missing keys give the defaults.
TTkDBSrvrConfig ReadDBSrvrConfig(const std::string& settingsFilePath);

// The program's settings file: ProgramDir() + "TkDBSrvr.ini".
std::string DBSrvrConfigFilePath();

// A copy of the cached settings; with `refresh` the cache is first read again from the file.
// The first call loads the cache if InitializeDBSrvrConfig has not; it leaves the environment
// alone (callable from any thread).
TTkDBSrvrConfig GetDBSrvrConfig(bool refresh = false);

// Removes the PostgreSQL client variables (PGHOST, PGPORT, PGPASSWORD, ..., TZ, LC_CTYPE) from
// the process environment, so the client library takes nothing from the user's environment.
// Changes the environment: call only while no other thread runs.
void ClearPostgresEnvVariables();

// Start-up of the settings, run once on the main thread before any other thread starts (the
// program's start-up does it first of all): clears the PostgreSQL environment unless the
// command line holds "-SkipClearPostgresEnvVariables", then loads the cache from
// DBSrvrConfigFilePath(). Later calls do nothing.
void InitializeDBSrvrConfig();

}  // namespace mendrake
