/*
 * Tests how an installation's settings file becomes a TTkDBSrvrConfig. Each table case puts an
 * optional settings file and some further files into a scratch folder, takes the complete
 * defaults, edits the fields it expects to differ and compares the result with what the reader
 * returns. A new default therefore has to be entered in Defaults() as well. The remaining tests
 * cover the cluster version file and the removal of PostgreSQL client variables from the
 * environment, where a child process is used because the start-up runs once per process.
 */
#include "install/db_server_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "platform/command_line.h"
#include "platform/program_path.h"
#include "support/scratch_folder.h"

namespace mendrake {

// Lets gtest print readable settings when a comparison fails. It is found by argument-dependent
// lookup, so it has to stand in mendrake itself and not in the unnamed namespace below.
void PrintTo(const TTkDBSrvrConfig& c, std::ostream* os) {
    *os << "{PG: " << c.PG.ServiceName << " | " << c.PG.ServiceDisplayName << " | "
        << c.PG.ServiceDescr << " | bin " << c.PG.BinPath << " | port " << c.PG.Port << " | ext "
        << c.PG.ExternalAddress << ":" << c.PG.ExternalPort << " | params " << c.PG.Params
        << " | cluster " << c.PG.DatabaseClusterPath << " | ssl-off " << c.PG.DisableSSL
        << " | helper-off " << c.PG.DisablePGHelper << " | max " << c.PG.MaxConnections << " | "
        << c.PG.SharedBuffers << "/" << c.PG.WorkMem << "/" << c.PG.MaintanceWorkMem
        << " | recovery " << static_cast<int>(c.PG.RecoveryMode) << "; SF: " << c.SF.DatabaseName
        << " | " << c.SF.SourceDatabaseName << " | many " << c.SF.ManyDatabases << " | appname "
        << c.SF.SessionAppName << " | direct " << c.SF.DirectExecute << "}";
}

namespace {

// The settings of an installation without a settings file, in the folder `dir`.
TTkDBSrvrConfig Defaults(const std::string& dir) {
    // Fields that are not assigned here keep the initial values of the struct, such as the
    // external address and the source database name.
    TTkDBSrvrConfig c;
    c.PG.ServiceName = "TkDBSrvr";
    c.PG.ServiceDescr = "Talvek Skyfold Database Service";
    // This folder is also the fallback. A version 14 cluster without its libpq.so.5 ends up here,
    // and so does a configured Bin Path that lacks the library, even when a usable version 14
    // folder matches the cluster.
    c.PG.BinPath = dir + "PostgreSQL/12/bin/";
    c.PG.Port = 12032;
    c.PG.DatabaseClusterPath = dir + "Database/ZovirPG/";
    c.PG.DisableSSL = false;
    // The helper is off as long as no version 12 cluster is found. A PG_VERSION file that says 12
    // turns it on, unless the settings file disables it explicitly.
    c.PG.DisablePGHelper = true;
    c.PG.MaxConnections = 500;
    c.PG.SharedBuffers = "512MB";
    c.PG.WorkMem = "32MB";
    c.PG.MaintanceWorkMem = "128MB";
    c.PG.RecoveryMode = TTkPGRecoveryMode::pgrmNone;
    c.SF.DatabaseName = "sf_zovir";
    c.SF.DirectExecute = true;
    return c;
}

// Creates the parent folders first, so a case can name nested paths freely. Binary mode keeps line
// ends and byte order marks as given, and the unnamed stream closes at the end of its statement,
// so the file is complete on return.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct SettingsCase {
    // Becomes the last part of the generated test name, so it has to be unique and made of
    // letters, digits or underscores.
    const char* name;
    const char* ini;  // nullptr: no settings file; "{dir}" stands for the installation folder
    // Files to create before reading: path below the installation folder -> content.
    std::vector<std::pair<std::string, std::string>> files;
    // Receives the defaults and changes them into the expected result. An empty body therefore
    // states that the input has no effect at all.
    std::function<void(TTkDBSrvrConfig&, const std::string& dir)> expect;
};

// Each search starts again at the beginning of the text, so `dir` must not contain the marker
// itself or the loop would not end. The 5 is the length of "{dir}".
std::string Expand(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

// Has to stand before kCases, whose entries copy it while the globals of this file are initialized
// in order. The cases also store the version as UTF-8 with a byte order mark and blanks, and as
// UTF-16; both must read as 12.
const std::string kVersionFile = "Database/ZovirPG/PG_VERSION";

// Unusable values must act like absent ones: port 12o32, recovery modes 7 and -1 and Direct
// Execute=no all give the default. Ports may be hexadecimal and keep their low 16 bits, so 0x1538
// is 5432 and 70000 becomes 70000 - 65536 = 4464. Of two equal keys the first wins, so 5434 stays
// and 5435 is ignored. The port 1 below the unclosed section line does not count, because it
// belongs to no valid section.
const SettingsCase kCases[] = {
    {"NoFile", nullptr, {}, [](TTkDBSrvrConfig&, const std::string&) {}},
    {"EmptyFile", "", {}, [](TTkDBSrvrConfig&, const std::string&) {}},
    {"DatabaseNamesAreLowerCase",
     "[ServerSF]\nDatabase Name=SF_Zovir\nSource Database Name=Old_SF\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) { c.SF.SourceDatabaseName = "old_sf"; }},
    {"SectionAndKeyNamesIgnoreCase",
     "[serverpg]\nSERVER PORT=5432\n[SERVERSF]\ndatabase name=Db\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) {
         c.PG.Port = 5432;
         // Ignoring case applies to the names of sections and keys; the value Db is turned into
         // lower case, as for every database name in these cases.
         c.SF.DatabaseName = "db";
     }},
    {"ExternalServerWithoutPortUsesThePort",
     "[ServerPG]\nServer Port=5432\nServer External Address=10.0.0.5\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string& dir) {
         c.PG.Port = 5432;
         c.PG.ExternalAddress = "10.0.0.5";
         // No external port is given, so the configured server port 5432 is taken over, not the
         // default 12032.
         c.PG.ExternalPort = 5432;
         // With an external address the cluster folder is named after address and port, so two
         // external servers do not share one.
         c.PG.DatabaseClusterPath = dir + "Database/ExternalAddress_10.0.0.5_5432/";
     }},
    {"ExternalServerWithItsOwnPort",
     "[ServerPG]\nServer External Address=db.example\nServer External Port=6000\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string& dir) {
         c.PG.ExternalAddress = "db.example";
         // The external port goes into its own field and into the folder name, while Port keeps
         // its default of 12032.
         c.PG.ExternalPort = 6000;
         c.PG.DatabaseClusterPath = dir + "Database/ExternalAddress_db.example_6000/";
     }},
    {"ExternalPortIgnoredWithoutAddress",
     "[ServerPG]\nServer External Port=6000\n",
     {},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"AbsoluteClusterPath",
     "[ServerPG]\nDatabase Cluster Path=/srv/pg/data\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) { c.PG.DatabaseClusterPath = "/srv/pg/data/"; }},
    {"RelativeClusterPathWithBackslashes",
     "[ServerPG]\nDatabase Cluster Path=Data\\Cluster\\\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string& dir) {
         // A relative path starts at the installation folder, backslashes turn into slashes, and
         // the closing separator is not doubled. The absolute path in the case before gains the
         // slash it lacks.
         c.PG.DatabaseClusterPath = dir + "Data/Cluster/";
     }},
    {"PortAsHexAndCutTo16Bits",
     "[ServerPG]\nServer Port=0x1538\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) { c.PG.Port = 5432; }},
    {"PortAbove65535KeepsTheLow16Bits",
     "[ServerPG]\nServer Port=70000\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) { c.PG.Port = 70000 & 0xFFFF; }},
    {"UnparsablePortGivesTheDefault",
     "[ServerPG]\nServer Port=12o32\n",
     {},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"RecoveryModeInRange",
     "[ServerPG]\nRecovery Mode=2\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) {
         c.PG.RecoveryMode = TTkPGRecoveryMode::pgrmZeroDamagedPages;
     }},
    {"RecoveryModeOutOfRange",
     "[ServerPG]\nRecovery Mode=7\n",
     {},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"RecoveryModeNegative",
     "[ServerPG]\nRecovery Mode=-1\n",
     {},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"BooleansAreIntegers",
     "[ServerPG]\nDisable SSL=5\n[ServerSF]\nSession App Name=1\nDirect Execute=0\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) {
         // Any number other than 0 counts as true, so 5 works like 1.
         c.PG.DisableSSL = true;
         c.SF.SessionAppName = true;
         c.SF.DirectExecute = false;
     }},
    {"NonNumericBooleanGivesTheDefault",
     "[ServerSF]\nDirect Execute=no\n",
     {},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"PresentEmptyStringsStayEmpty",
     "[ServerPG]\nService Name=\nShared Buffers=\nService Display Name=\"Skyfold DB\"\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) {
         // A key that is present with nothing after the equals sign overrides the default, so
         // Shared Buffers becomes empty and does not stay at 512MB.
         c.PG.ServiceName = "";
         c.PG.SharedBuffers = "";
         // The quotes around the value in the file are removed.
         c.PG.ServiceDisplayName = "Skyfold DB";
     }},
    {"AllOtherServerKeys",
     "[ServerPG]\nService Description=Desc\nServer Params=-c fsync=off\nMax Connections=0x20\n"
     "Work Mem=64MB\nMaintance Work Mem=1GB\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) {
         c.PG.ServiceDescr = "Desc";
         // The line is split at its first equals sign only, so the one inside the value survives.
         c.PG.Params = "-c fsync=off";
         // Hexadecimal is accepted here as for the port: 0x20 is 32.
         c.PG.MaxConnections = 32;
         c.PG.WorkMem = "64MB";
         c.PG.MaintanceWorkMem = "1GB";
     }},
    {"MalformedLinesAreSkipped",
     "garbage\n[ServerPG\nServer Port=1\n[ServerPG]\n=5\nnonsense\nServer Port=5434\n"
     "Server Port=5435\n",
     {},
     [](TTkDBSrvrConfig& c, const std::string&) { c.PG.Port = 5434; }},
    {"ClusterVersion14ChoosesItsBinFolder",
     "",
     {{kVersionFile, "14\n"}, {"PostgreSQL/14/bin/libpq.so.5", ""}},
     [](TTkDBSrvrConfig& c, const std::string& dir) { c.PG.BinPath = dir + "PostgreSQL/14/bin/"; }},
    {"ClusterVersionWithoutLibraryFallsBackToVersion12",
     "",
     {{kVersionFile, "14\n"}},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"ClusterVersion12EnablesTheHelper",
     "",
     {{kVersionFile, "\xEF\xBB\xBF 12 \r\n"}},
     [](TTkDBSrvrConfig& c, const std::string&) { c.PG.DisablePGHelper = false; }},
    {"ClusterVersionInUtf16",
     "",
     {{kVersionFile, std::string("\xFF\xFE"
                                 "1\0"
                                 "2\0"
                                 "\r\0\n\0",
                                 10)}},
     [](TTkDBSrvrConfig& c, const std::string&) { c.PG.DisablePGHelper = false; }},
    {"HelperSettingOverridesTheVersion",
     "[ServerPG]\nDisable PostgreSQL DLL Helper=1\n",
     {{kVersionFile, "12"}},
     [](TTkDBSrvrConfig&, const std::string&) {}},
    {"ClusterVersionReadFromTheConfiguredCluster",
     "[ServerPG]\nDatabase Cluster Path=cluster\n",
     {{"cluster/PG_VERSION", "16"}, {"PostgreSQL/16/bin/libpq.so.5", ""}},
     [](TTkDBSrvrConfig& c, const std::string& dir) {
         // The configured path has to be resolved before the version is looked up, because
         // PG_VERSION is read from that cluster. Its 16 then selects the matching bin folder,
         // where libpq.so.5 exists.
         c.PG.DatabaseClusterPath = dir + "cluster/";
         c.PG.BinPath = dir + "PostgreSQL/16/bin/";
     }},
    {"AbsoluteBinPathWithTheLibrary",
     "[ServerPG]\nBin Path={dir}pg/bin\n",
     {{"pg/bin/libpq.so.5", ""}},
     [](TTkDBSrvrConfig& c, const std::string& dir) { c.PG.BinPath = dir + "pg/bin/"; }},
    {"RelativeBinPathWithTheLibrary",
     "[ServerPG]\nBin Path=pg\\bin\n",
     {{"pg/bin/libpq.so.5", ""}},
     [](TTkDBSrvrConfig& c, const std::string& dir) { c.PG.BinPath = dir + "pg/bin/"; }},
    {"BinPathWithoutTheLibraryFallsBack",
     "[ServerPG]\nBin Path=/nonexistent/bin/\n",
     {{kVersionFile, "14"}, {"PostgreSQL/14/bin/libpq.so.5", ""}},
     [](TTkDBSrvrConfig&, const std::string&) {}},
};

class DBSrvrConfigTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(DBSrvrConfigTest, ReadsTheInstallationSettings) {
    const SettingsCase& c = GetParam();
    test::ScratchFolder install;
    const std::string dir = install.Path();
    // Without a text no file is created and the reader gets the path of a missing file. An empty
    // text still creates a file of zero bytes, which is a separate case.
    if (c.ini != nullptr)
        WriteFile(dir + kDBSrvrConfigFileName, Expand(c.ini, dir));
    // These files have to exist before the read, since the reader looks for PG_VERSION and
    // libpq.so.5 on disk.
    for (const auto& [path, content] : c.files)
        WriteFile(dir + path, content);

    TTkDBSrvrConfig expected = Defaults(dir);
    c.expect(expected, dir);
    EXPECT_EQ(ReadDBSrvrConfig(dir + kDBSrvrConfigFileName), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DBSrvrConfigTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DBSrvrConfigVersionTest, VersionFileIsTrimmedAndMissingMeansEmpty) {
    test::ScratchFolder install;
    TTkDBSrvrConfig config;
    config.PG.DatabaseClusterPath = install.Path();
    EXPECT_EQ(config.GetDatabaseClusterVersionFilePath(), install.Path() + "PG_VERSION");
    EXPECT_EQ(config.GetDatabaseClusterVersion(), "");
    // The control character \x01 is trimmed together with the blanks and the line end, which
    // leaves 15.
    WriteFile(install.Path() + "PG_VERSION", "\t 15\x01\r\n");
    EXPECT_EQ(config.GetDatabaseClusterVersion(), "15");
    std::filesystem::remove(install.Path() + "PG_VERSION");
    // A folder of the same name exists but cannot be read as a file; it must give an empty version
    // like a missing file, not an error.
    std::filesystem::create_directory(install.Path() + "PG_VERSION");
    EXPECT_EQ(config.GetDatabaseClusterVersion(), "");
}

TEST(PostgresEnvironmentTest, ClearRemovesTheClientVariablesOnly) {
    // TZ and the two LC_ names lack the PG prefix but are removed as well.
    const char* cleared[] = {"PGHOST",    "PGPORT",     "PGPASSWORD",
                             "PGSSLMODE", "PGAPPNAME",  "PGTARGETSESSIONATTRS",
                             "TZ",        "LC_COLLATE", "LC_CTYPE"};
    for (const char* name : cleared)
        setenv(name, "value", 1);
    setenv("MENDRAKE_UNRELATED", "kept", 1);
    // Starts with PG without being one of the client variables, so clearing everything with that
    // prefix would fail the test.
    setenv("PGBOUNCER_UNRELATED", "kept", 1);
    ClearPostgresEnvVariables();
    for (const char* name : cleared)
        EXPECT_EQ(getenv(name), nullptr) << name;
    EXPECT_STREQ(getenv("MENDRAKE_UNRELATED"), "kept");
    EXPECT_STREQ(getenv("PGBOUNCER_UNRELATED"), "kept");
}

TEST(PostgresEnvironmentTest, StartUpClearsUnlessTheSwitchSaysSkip) {
    // The start-up runs once per process: the plain start is checked in a child process.
    EXPECT_EXIT(
        {
            char program[] = "mendrake";
            char* argv[] = {program};
            SetProcessArguments(1, argv);
            setenv("PGHOST", "elsewhere", 1);
            InitializeDBSrvrConfig();
            std::exit(getenv("PGHOST") == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // The switch has to be in place before the settings are fetched, because the start-up is not
    // repeated later in this process.
    char program[] = "mendrake";
    char skip[] = "-SkipClearPostgresEnvVariables";
    char* argv[] = {program, skip};
    SetProcessArguments(2, argv);
    setenv("PGHOST", "elsewhere", 1);
    const TTkDBSrvrConfig config = GetDBSrvrConfig();
    EXPECT_STREQ(getenv("PGHOST"), "elsewhere");
    // The variable was kept on purpose and would otherwise stay set for the tests that follow in
    // this process.
    unsetenv("PGHOST");

    // The program's own settings: the file beside the test program, which has none.
    ASSERT_FALSE(std::filesystem::exists(DBSrvrConfigFilePath()));
    EXPECT_EQ(DBSrvrConfigFilePath(), ProgramDir() + "TkDBSrvr.ini");
    // With no file beside the program, the result must be the plain defaults, with their folders
    // below the program's own folder.
    EXPECT_EQ(config, Defaults(ProgramDir()));
}

}  // namespace
}  // namespace mendrake
