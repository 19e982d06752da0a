/*
 * Reads the database server's settings from an INI file, fills the gaps with defaults and keeps
 * the result in a cache shared by the process. ReadDBSrvrConfig does the reading, and some
 * defaults depend on values found earlier: the external address shapes the cluster folder, and the
 * version stored in that folder shapes the helper and bin folder defaults. GetDBSrvrConfig guards
 * the cache with a mutex and hands out copies. InitializeDBSrvrConfig belongs at start-up, because
 * it also changes the process environment, which GetDBSrvrConfig leaves alone.
 */
#include "install/db_server_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/ascii.h"
#include "platform/command_line.h"
#include "platform/ini_file.h"
#include "platform/program_path.h"
#include "platform/utf8.h"

namespace mendrake {
namespace {

constexpr const char* kServerPG = "ServerPG";
constexpr const char* kServerSF = "ServerSF";
constexpr const char* kDefaultClusterVersion = "12";

constexpr const char* kPostgresEnvVariables[] = {
    "PGHOST",
    "PGHOSTADDR",
    "PGPORT",
    "PGDATABASE",
    "PGDATA",
    "PGUSER",
    "PGPASSWORD",
    "PGPASSFILE",
    "PGSERVICE",
    "PGSERVICEFILE",
    "PGSYSCONFDIR",
    "PGREALM",
    "PGOPTIONS",
    "PGAPPNAME",
    "PGSSLMODE",
    "PGREQUIRESSL",
    "PGSSLCOMPRESSION",
    "PGSSLCERT",
    "PGSSLKEY",
    "PGSSLROOTCERT",
    "PGSSLCRL",
    "PGREQUIREPEER",
    "PGKRBSRVNAME",
    "PGGSSLIB",
    "PGCONNECT_TIMEOUT",
    "PGCLIENTENCODING",
    "PGTARGETSESSIONATTRS",
    "PGDATESTYLE",
    "PGTZ",
    "TZ",
    "PGGEQO",
    "PGLOCALEDIR",
    "LC_COLLATE",
    "LC_CTYPE",
};

// Settings written for Windows separate folders with backslashes.
std::string WithSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// An empty path becomes "/", so callers that mean the current folder must handle that case
// themselves, as FolderOf does.
std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// A configured folder: absolute when it starts with "/", otherwise below the settings folder.
std::string ResolveFolder(const std::string& value, const std::string& settingsDir) {
    std::string path = WithSlashes(value);
    if (!path.starts_with('/'))
        path = settingsDir + path;
    // Normalising works on the text alone and does not look at the disk. With the settings folder
    // /opt/app/, the value "..\pg" becomes /opt/app/../pg and then /opt/pg/. An empty value gives
    // the settings folder itself.
    return WithTrailingSlash(std::filesystem::path(path).lexically_normal().string());
}

std::string FolderOf(const std::string& filePath) {
    const std::string folder = std::filesystem::path(filePath).parent_path().string();
    // A bare file name has no parent folder, and "./" keeps paths built from it relative to the
    // current folder instead of the root.
    return folder.empty() ? std::string("./") : WithTrailingSlash(folder);
}

std::string DefaultBinFolder(const std::string& version) {
    return "PostgreSQL/" + version + "/bin/";
}

// Blanks and control characters, as trimming has always treated them.
bool IsTrimmed(unsigned char c) {
    // The unsigned parameter matters: bytes of 0x80 and above, which occur in UTF-8 text, would
    // compare as negative in a signed char and be trimmed.
    return c <= ' ' || c == 0x7F;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    // Steps through whole two-byte units, so an odd byte at the end is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A high surrogate is joined with the next unit only when that unit is complete and is a
        // low surrogate; otherwise it is passed on alone. D83D followed by DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low surrogate, which has been used; the loop's own step passes the
                // high one.
                i += 2;
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// The file's text as UTF-8: a byte-order mark selects UTF-8 or UTF-16, anything else is taken
// as it is.
std::string DecodeText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return Utf16ToUtf8(bytes.substr(2), true);
    return std::string(bytes);
}

// The mutex guards both other members. An empty path means that it has not been worked out yet,
// and an empty config that nothing has been loaded.
struct Cache {
    std::mutex mutex;
    std::string path;
    std::optional<TTkDBSrvrConfig> config;
};

Cache& TheCache() {
    // Created on first use, which the language makes safe even when several threads arrive
    // together.
    static Cache cache;
    return cache;
}

}  // namespace

std::string TTkDBSrvrConfig::GetDatabaseClusterVersionFilePath() const {
    return PG.DatabaseClusterPath + "PG_VERSION";
}

// Needs only PG.DatabaseClusterPath, so ReadDBSrvrConfig can call it on a half-filled config. A
// file holding "12" and a line feed gives "12".
std::string TTkDBSrvrConfig::GetDatabaseClusterVersion() const {
    try {
        std::ifstream in(GetDatabaseClusterVersionFilePath(), std::ios::binary);
        if (!in)
            return {};
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::string_view text;
        const std::string decoded = DecodeText(bytes);
        // The view points into decoded, which therefore has to live until the trimmed part is
        // copied out at the return.
        text = decoded;
        while (!text.empty() && IsTrimmed(static_cast<unsigned char>(text.front()))) {
            text.remove_prefix(1);
        }
        while (!text.empty() && IsTrimmed(static_cast<unsigned char>(text.back()))) {
            text.remove_suffix(1);
        }
        return std::string(text);
    } catch (const std::exception&) {
        // A folder in place of the file, or a read error: no version known.
        return {};
    }
}

TTkDBSrvrConfig ReadDBSrvrConfig(const std::string& settingsFilePath) {
    const IniFile ini = IniFile::Load(settingsFilePath);
    const std::string settingsDir = FolderOf(settingsFilePath);
    TTkDBSrvrConfig config;
    TTkDBSrvrConfig::PgSection& pg = config.PG;

    pg.ServiceName = ini.ReadString(kServerPG, "Service Name", "TkDBSrvr");
    pg.ServiceDisplayName = ini.ReadString(kServerPG, "Service Display Name", "");
    pg.ServiceDescr =
        ini.ReadString(kServerPG, "Service Description", "Talvek Skyfold Database Service");

    std::string clusterPath = "Database/ZovirPG/";
    pg.Port = static_cast<std::uint16_t>(ini.ReadInteger(kServerPG, "Server Port", 12032));
    pg.ExternalAddress = ini.ReadString(kServerPG, "Server External Address", "");
    // An external server gets a default cluster folder of its own, so its files stay apart from
    // the local ones. Address db1 with port 5432 gives Database/ExternalAddress_db1_5432. Without
    // an address, ExternalPort stays 0.
    if (!pg.ExternalAddress.empty()) {
        pg.ExternalPort =
            static_cast<std::uint16_t>(ini.ReadInteger(kServerPG, "Server External Port", pg.Port));
        clusterPath = "Database/ExternalAddress_" + pg.ExternalAddress + "_" +
                      std::to_string(pg.ExternalPort);
    }

    pg.Params = ini.ReadString(kServerPG, "Server Params", "");
    pg.DisableSSL = ini.ReadBool(kServerPG, "Disable SSL", false);
    pg.MaxConnections = ini.ReadInteger(kServerPG, "Max Connections", 500);
    pg.SharedBuffers = ini.ReadString(kServerPG, "Shared Buffers", "512MB");
    pg.WorkMem = ini.ReadString(kServerPG, "Work Mem", "32MB");
    pg.MaintanceWorkMem = ini.ReadString(kServerPG, "Maintance Work Mem", "128MB");

    const int recovery = ini.ReadInteger(kServerPG, "Recovery Mode", 0);
    // The range is checked before the cast, so a number without an enumerator, such as 4 or -1,
    // counts as no recovery mode.
    pg.RecoveryMode = (recovery >= 0 && recovery <= 3) ? static_cast<TTkPGRecoveryMode>(recovery)
                                                       : TTkPGRecoveryMode::pgrmNone;

    pg.DatabaseClusterPath =
        ResolveFolder(ini.ReadString(kServerPG, "Database Cluster Path", clusterPath), settingsDir);

    // The cluster's version decides two defaults below, so it is read before them.
    const std::string version = config.GetDatabaseClusterVersion();
    // The helper is disabled by default unless the version is exactly "12". An unknown version is
    // empty and so disables it too, although the bin folder below then falls back to 12.
    pg.DisablePGHelper =
        ini.ReadBool(kServerPG, "Disable PostgreSQL DLL Helper", version != kDefaultClusterVersion);
    const std::string defaultBin =
        DefaultBinFolder(version.empty() ? kDefaultClusterVersion : version);
    pg.BinPath = ResolveFolder(ini.ReadString(kServerPG, "Bin Path", defaultBin), settingsDir);
    std::error_code ignored;
    // A folder without the client library is replaced by the default one for version 12, even if
    // the settings file named it. The error code overload keeps exists from throwing, so a folder
    // that cannot be examined counts as lacking the library.
    if (!std::filesystem::exists(pg.BinPath + kPostgresClientLibrary, ignored)) {
        pg.BinPath = settingsDir + DefaultBinFolder(kDefaultClusterVersion);
    }

    TTkDBSrvrConfig::SfSection& sf = config.SF;
    sf.DatabaseName = ascii::ToLower(ini.ReadString(kServerSF, "Database Name", "sf_zovir"));
    sf.SourceDatabaseName = ascii::ToLower(ini.ReadString(kServerSF, "Source Database Name", ""));
    sf.ManyDatabases = false;
    sf.SessionAppName = ini.ReadBool(kServerSF, "Session App Name", false);
    sf.DirectExecute = ini.ReadBool(kServerSF, "Direct Execute", true);
    // The client library is the one the program links; there is no library folder to announce.
    return config;
}

std::string DBSrvrConfigFilePath() {
    return ProgramDir() + kDBSrvrConfigFileName;
}

void ClearPostgresEnvVariables() {
    for (const char* name : kPostgresEnvVariables)
        unsetenv(name);
}

void InitializeDBSrvrConfig() {
    static std::once_flag once;
    // Callers that arrive during the first call wait for it to finish. If loading throws, the flag
    // stays unset and the next call tries again.
    std::call_once(once, [] {
        if (!ProcessOptions().Has(Switch::SkipClearPostgresEnvVariables))
            ClearPostgresEnvVariables();
        GetDBSrvrConfig(false);
    });
}

TTkDBSrvrConfig GetDBSrvrConfig(bool refresh) {
    // Never touches the environment: this may run on any thread, and changing the environment
    // while another thread reads it is undefined. Start-up clears it before threads exist.
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    // The path is worked out once, so every refresh reads the same file.
    if (cache.path.empty())
        cache.path = DBSrvrConfigFilePath();
    // The file is read with the lock held, so other callers wait instead of seeing a half-made
    // config. If reading throws, the previous config stays in place.
    if (refresh || !cache.config)
        cache.config = ReadDBSrvrConfig(cache.path);
    // The copy is made before the lock is released, so a refresh on another thread cannot change
    // it midway.
    return *cache.config;
}

}  // namespace mendrake
