// CTest fixture: test_server

// Per-row dumps and their restore against the test server, with the dump folders writable by the
// database server's account as in an installation. Effects are read from the files on disk and
// from the tables as the superuser.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "db/engine_config.h"
#include "platform/error.h"
#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "support/test_installation.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/framework/data_dumps.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Throws when the file is missing. Returning an empty text would hide a missing dump, since a NULL
// or empty column is dumped as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two lower case digits per byte, the form that the server's encode(..., 'hex') gives, so both
// sides compare as text. Byte 0x1F gives digits[1] and digits[15], "1f". The loop variable is
// unsigned because a negative char would index before the table.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Includes the zero byte, line ends and bytes that are not valid UTF-8, which a dump that treats
// the column as text would damage.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Bytes that differ from block to block, so a block written twice or skipped shows.
std::string PatternBytes(std::size_t size) {
    // The i / 251 term breaks the period of 256 that i * 7 alone would have. Byte 0 is 0, while
    // byte 262144 is (1835008 + 1044) & 0xFF = 20, so two neighbouring blocks of 256 KiB do not
    // look the same.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string Repeat(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

// The folders of the catalogue's rows; only the test that runs the rows uses them.
const std::vector<std::string> kTaskFolders = {"HardwareInventory", "SystemInventory", "Hosts",
                                               "MibSrc", "snapshots"};

// Test cases may run at the same time in separate processes (ctest -j), all under the same Logs
// folder: every case but the one that runs the rows dumps into a folder named after itself.
class DumpTasksTest : public test::DatabaseTest {
  protected:
    // Clears what an interrupted run may have left. The test's own folder is not created again:
    // the dumps make it themselves, and the test of a missing folder needs it absent.
    void SetUp() override {
        fs::remove_all(Folder(own));
        fs::create_directories(Root());
        // As in an installation: the database server's account may write here.
        ::chmod(LogsDir().c_str(), 0777);
        ::chmod(Root().c_str(), 0777);
    }
    void TearDown() override { fs::remove_all(Folder(own)); }

    // Created at the first use and then kept for the whole test, so dumps and restores share one
    // object and their messages collect in lines.
    TMendrakeTasks& Tasks() {
        if (!tasks) {
            tasks = std::make_unique<TMendrakeTasks>(
                test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
                test::TestEngineConfig(db, {.appName = "dump tasks test"}));
        }
        return *tasks;
    }

    static std::string Root() { return LogsDir() + "DBTableDump/"; }
    // Ends with a slash, so file names are appended directly.
    static std::string Folder(const std::string& name) { return Root() + name + "/"; }

    // Names in order the folder, the table, the key column and the dumped column.
    // RestoreSnapshots() must name the same four to read the files back.
    void DumpSnapshots() { DumpFieldToFiles(Tasks(), {own, "snapshots", "id", "snapdata", ""}); }
    void RestoreSnapshots() {
        RestoreFieldFromFiles(Tasks(), {own, "snapshots", "id", "snapdata"});
    }
    std::string OwnFolder() const { return Folder(own); }
    // Spells NULL out, so that a NULL column differs from an empty one, whose hex form has no
    // digits.
    std::string SnapshotHex(int id) const {
        return db.Scalar(
            "SELECT coalesce(encode(snapdata, 'hex'), 'NULL') FROM snapshots "
            "WHERE id = " +
            std::to_string(id));
    }
    // The bytes travel as hex digits, so quotes, zeros and invalid UTF-8 cannot disturb the SQL
    // text.
    void InsertSnapshot(int id, const std::string& bytes) const {
        db.Exec("INSERT INTO snapshots (id, snapdata) VALUES (" + std::to_string(id) +
                ", decode('" + Hex(bytes) + "', 'hex'))");
    }

    // Taken while the fixture is being built, when the current test is already known. Test names
    // are unique within the fixture, so no two cases share a folder.
    const std::string own = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Declared before tasks and so destroyed after it, because the callback held by tasks writes
    // here.
    std::vector<std::string> lines;
    std::unique_ptr<TMendrakeTasks> tasks;
};

TEST_F(DumpTasksTest, EachPerRowTaskWritesItsColumnToItsFolder) {
    // SetUp() and TearDown() look after the folder named after the test and no others, so these
    // are cleared here and again at the end.
    for (const std::string& folder : kTaskFolders)
        fs::remove_all(Folder(folder));
    // Row 31 becomes ID_0000001F.txt, the key as eight hex digits. Row 32 is an edited version and
    // must not appear as ID_00000020.txt.
    db.Exec(
        "INSERT INTO hardwareinventory (hardwareinventoryid, nodeid, editversion, detailsxml) "
        "VALUES (31, 1, false, '<hw/>'), (32, 1, true, '<edited/>')");
    db.Exec(
        "INSERT INTO systeminventory (systeminformationid, nodeid, xmldetails) "
        "VALUES (31, 1, '<sys/>')");
    db.Exec("INSERT INTO hosts (id, hostguid, miscproperties) VALUES (31, '{G}', '{\"a\":1}')");
    db.Exec("INSERT INTO mibsrc (id, name, text_) VALUES (31, 'm', 'IF-MIB DEFINITIONS')");
    db.Exec("INSERT INTO snapshots (id, snapdata) VALUES (31, '\\x00ff0d0a'::bytea)");
    struct Case {
        const char* task;
        const char* folder;
        std::string content;
    };
    // The snapshot's content is given with its length, 4, because it starts with a zero byte that
    // would end a C string at once.
    const Case cases[] = {
        {"DumpHWInfo", "HardwareInventory", "<hw/>"},
        {"DumpSysInfo", "SystemInventory", "<sys/>"},
        {"DumpHostsMiscProperties", "Hosts", "{\"a\":1}"},
        {"DumpMibSrc", "MibSrc", "IF-MIB DEFINITIONS"},
        {"DumpSnapshots", "snapshots", std::string("\0\xff\r\n", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        // The check below expects exactly two messages, so those of the previous task have to go.
        lines.clear();
        Tasks().RunTask(c.task);
        EXPECT_EQ(ReadFile(Folder(c.folder) + "ID_0000001F.txt"), c.content);
        EXPECT_THAT(lines, ::testing::ElementsAre("[" + std::string(c.task) + " - BEGIN]",
                                                  "[" + std::string(c.task) + " - END]"));
    }
    // Only the current hardware inventories, not the edited versions.
    EXPECT_FALSE(fs::exists(Folder("HardwareInventory") + "ID_00000020.txt"));
    for (const std::string& folder : kTaskFolders)
        fs::remove_all(Folder(folder));
}

TEST_F(DumpTasksTest, DumpAndRestoreGiveBackEveryByteOfABinaryColumn) {
    struct Case {
        int id;
        const char* file;
        std::string bytes;
        bool null = false;
    };
    // Key -1 shows that negative keys are written as their 32-bit two's complement, FFFFFFFF. The
    // sizes lie on a multiple of 256 KiB and just past one, where reading in blocks could lose or
    // repeat bytes.
    const std::vector<Case> cases = {
        {31, "ID_0000001F.txt", "", true},
        {32, "ID_00000020.txt", ""},
        {33, "ID_00000021.txt", AllByteValues()},
        {-1, "ID_FFFFFFFF.txt", "minus one"},
        {0, "ID_00000000.txt", "zero"},
        {34, "ID_00000022.txt", PatternBytes(256 * 1024)},
        {35, "ID_00000023.txt", PatternBytes(256 * 1024 + 1)},
        {36, "ID_00000024.txt", PatternBytes(2 * 1024 * 1024)},
        {37, "ID_00000025.txt", PatternBytes(3 * 1024 * 1024 + 5)},
    };
    for (const Case& c : cases) {
        if (c.null)
            db.Exec("INSERT INTO snapshots (id, snapdata) VALUES (" + std::to_string(c.id) +
                    ", NULL)");
        else
            InsertSnapshot(c.id, c.bytes);
    }
    DumpSnapshots();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string written = ReadFile(OwnFolder() + c.file);
        EXPECT_EQ(written.size(), c.bytes.size());
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes; the size check
        // above it gives the first hint.
        EXPECT_TRUE(written == c.bytes);
    }
    // Differs from the content of each case, so a row that compares equal afterwards got its value
    // from the restore.
    db.Exec("UPDATE snapshots SET snapdata = '\\x01'::bytea");
    RestoreSnapshots();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // NULL was dumped as an empty file and comes back empty.
        EXPECT_TRUE(SnapshotHex(c.id) == Hex(c.bytes));
    }
}

TEST_F(DumpTasksTest, DumpAndRestoreGiveBackTextAsUtf8) {
    // One repeat is 4 characters but 1 + 2 + 3 + 4 = 10 bytes, so counting bytes where characters
    // are meant soon goes wrong. Repeated 150001 times it makes 600004 characters in 1500010
    // bytes.
    const std::string mixed = "a\xC5\xBC\xE6\x9D\xB1\xF0\x9F\x98\x80";  // a ż 東 😀: 1 to 4 bytes
    struct Case {
        int id;
        const char* file;
        std::string text;
        bool null = false;
    };
    const std::vector<Case> cases = {
        {31, "ID_0000001F.txt", "", true},
        {32, "ID_00000020.txt", ""},
        {33, "ID_00000021.txt",
         "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 \xE2\x80\x94 "
         "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80\r\n\ttab"},
        // Longer than a row may carry: read in blocks of characters, one ending exactly at the
        // end of the text, one ending inside a run of multi-byte characters.
        {34, "ID_00000022.txt", Repeat("\xC5\xBC", 262144)},
        {35, "ID_00000023.txt", Repeat(mixed, 150001)},
    };
    for (const Case& c : cases) {
        // The texts are put between quotes as they are, which works because none of them contains
        // a quote. A new case with one would need escaping.
        db.Exec("INSERT INTO hosts (id, hostguid, miscproperties) VALUES (" + std::to_string(c.id) +
                ", 'g" + std::to_string(c.id) + "', " +
                (c.null ? std::string("NULL") : "'" + c.text + "'") + ")");
    }
    DumpFieldToFiles(Tasks(), {own, "hosts", "id", "MiscProperties", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string written = ReadFile(OwnFolder() + c.file);
        EXPECT_EQ(written.size(), c.text.size());
        EXPECT_TRUE(written == c.text);
    }
    db.Exec("UPDATE hosts SET miscproperties = 'changed'");
    RestoreFieldFromFiles(Tasks(), {own, "hosts", "id", "MiscProperties"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Compares the UTF-8 bytes as hex, so the encoding of the test's own connection plays no
        // part.
        EXPECT_TRUE(db.Scalar("SELECT encode(convert_to(miscproperties, 'UTF8'), 'hex') FROM "
                              "hosts WHERE id = " +
                              std::to_string(c.id)) == Hex(c.text));
    }
}

TEST_F(DumpTasksTest, ASecondDumpOverwritesItsRowsAndKeepsFilesOfRowsDeletedSince) {
    db.Exec("INSERT INTO mibsrc (id, name, text_) VALUES (31, 'a', 'first'), (32, 'b', 'gone')");
    DumpFieldToFiles(Tasks(), {own, "mibsrc", "id", "text_", ""});
    db.Exec("UPDATE mibsrc SET text_ = 'second' WHERE id = 31");
    db.Exec("DELETE FROM mibsrc WHERE id = 32");
    // A dump writes the files of the rows it finds and does not empty the folder first. The file
    // of row 32 therefore stays, and a restore would report it as a record not found.
    DumpFieldToFiles(Tasks(), {own, "mibsrc", "id", "text_", ""});
    EXPECT_EQ(ReadFile(OwnFolder() + "ID_0000001F.txt"), "second");
    EXPECT_EQ(ReadFile(OwnFolder() + "ID_00000020.txt"), "gone");
}

TEST_F(DumpTasksTest, AKeyWiderThan32BitsIsRefusedAndNeverTakesAnotherRowsFile) {
    db.Exec("CREATE TABLE widekeys (id bigint PRIMARY KEY, v text)");
    // The table was created over the fixture's connection and so belongs to that account. Handing
    // it over gives the role that owns it from here on the right to read it.
    db.Exec("ALTER TABLE widekeys OWNER TO \"Skyfold\"");
    // 2^32 + 31 has the same low 32 bits as 31. Row 31 comes first, so its file is written
    // before the wide key is reached: a dump that cut the key to 32 bits would overwrite it.
    db.Exec("INSERT INTO widekeys VALUES (31, 'row 31'), (4294967327, 'wide')");
    try {
        DumpFieldToFiles(Tasks(), {own, "widekeys", "id", "v", ""});
        FAIL() << "no error";
    } catch (const Error& e) {
        // The whole key must appear in the message, not its low 32 bits, which would read 31 and
        // point to a sound row.
        EXPECT_THAT(e.what(), HasSubstr("4294967327"));
    }
    // Files already written stay.
    EXPECT_EQ(ReadFile(OwnFolder() + "ID_0000001F.txt"), "row 31");
}

TEST_F(DumpTasksTest, AFileForARowDeletedSinceTheDumpIsReportedAndTheOthersRestored) {
    InsertSnapshot(31, "kept");
    InsertSnapshot(32, "deleted");
    DumpSnapshots();
    db.Exec("DELETE FROM snapshots WHERE id = 32");
    db.Exec("UPDATE snapshots SET snapdata = '\\x01'::bytea");
    // Must not throw: a file without a row is reported in lines, and the restore goes on with the
    // others.
    RestoreSnapshots();
    EXPECT_EQ(SnapshotHex(31), Hex("kept"));
    EXPECT_THAT(lines, Contains("Unable to store file \"" + OwnFolder() +
                                "ID_00000020.txt\" in database, record not found."));
}

TEST_F(DumpTasksTest, ABadlyNamedFileFailsTheRestoreBeforeAnyRowChanges) {
    // In turn: extra text after the digits, a G that is no hex digit, too few digits, a doubled
    // extension, and a valid name that leads to row 31 a second time.
    const char* badFiles[] = {"ID_0000001F - copy.txt", "ID_0000001G.txt", "id_1f.txt",
                              "ID_00000020.txt.txt",
                              // a second file of row 31, another letter case
                              "id_0000001f.TXT"};
    for (const char* bad : badFiles) {
        SCOPED_TRACE(bad);
        // The cases share one fixture, so rows and folder are set up afresh for each bad name.
        db.Exec("DELETE FROM snapshots");
        fs::remove_all(OwnFolder());
        InsertSnapshot(31, "dumped");
        InsertSnapshot(32, "dumped too");
        DumpSnapshots();
        db.Exec("UPDATE snapshots SET snapdata = '\\x01'::bytea");
        test::WriteTextFile(OwnFolder() + bad, "bad");
        EXPECT_THROW(RestoreSnapshots(), Error);
        // Both rows have sound files of their own, yet neither was restored. The names must
        // therefore be checked as a whole before the first update.
        EXPECT_EQ(SnapshotHex(31), "01");
        EXPECT_EQ(SnapshotHex(32), "01");
    }
}

TEST_F(DumpTasksTest, FilesOfOtherNamesAreLeftAloneAndAnyLetterCaseIsAccepted) {
    InsertSnapshot(31, "old");
    InsertSnapshot(32, "old");
    // No dump runs in this test, so nothing else would create the folder.
    fs::create_directories(OwnFolder());
    test::WriteTextFile(OwnFolder() + "id_0000001f.TXT", "from lower case");
    // Has the prefix and the digits of row 32 but another extension, so it is passed over and not
    // refused. Row 32 keeping its old value below proves it.
    test::WriteTextFile(OwnFolder() + "ID_00000020.bak", "not a dump file");
    test::WriteTextFile(OwnFolder() + "notes.txt", "not a dump file");
    RestoreSnapshots();
    EXPECT_EQ(SnapshotHex(31), Hex("from lower case"));
    EXPECT_EQ(SnapshotHex(32), Hex("old"));
}

TEST_F(DumpTasksTest, RestoringAMissingFolderFailsBeforeAnyRowIsTouched) {
    InsertSnapshot(31, "old");
    try {
        RestoreSnapshots();
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        // The missing folder must arrive as the system's own error code, which tells it apart from
        // a refusal of the folder's content.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(SnapshotHex(31), Hex("old"));
    EXPECT_THAT(lines, ::testing::IsEmpty());
}

TEST_F(DumpTasksTest, APlantedSymbolicLinkIsNeverFollowed) {
    // Stands for a place outside the dump folder, where neither task may read or write.
    test::TempFolder outside("mendrake-outside");
    const std::string target = outside.Path() + "target.txt";
    test::WriteTextFile(target, "secret");
    InsertSnapshot(31, "row 31");
    InsertSnapshot(32, "row 32");

    // The dump does not write through a link where its file goes.
    fs::create_directories(OwnFolder());
    fs::create_symlink(target, OwnFolder() + "ID_0000001F.txt");
    EXPECT_ANY_THROW(DumpSnapshots());
    EXPECT_EQ(ReadFile(target), "secret");

    // The restore does not read through one: it refuses the whole folder.
    fs::remove_all(OwnFolder());
    // Starts from a complete, sound dump, so that the link put in for row 32 is the one thing to
    // refuse.
    DumpSnapshots();
    fs::remove(OwnFolder() + "ID_00000020.txt");
    fs::create_symlink(target, OwnFolder() + "ID_00000020.txt");
    db.Exec("UPDATE snapshots SET snapdata = '\\x01'::bytea");
    EXPECT_THROW(RestoreSnapshots(), Error);
    EXPECT_EQ(SnapshotHex(31), "01");
    EXPECT_EQ(SnapshotHex(32), "01");

    // Nor does either go through a linked folder.
    fs::remove_all(OwnFolder());
    // Now the folder itself is the link. The path has no trailing slash, because it names the link
    // and not the folder behind it.
    fs::create_directory_symlink(outside.Path(), Root() + own);
    EXPECT_ANY_THROW(DumpSnapshots());
    EXPECT_FALSE(fs::exists(outside.Path() + "ID_0000001F.txt"));
    // Gives the restore something to find if it did follow the link: row 31 would then read
    // "outside".
    test::WriteTextFile(outside.Path() + "ID_0000001F.txt", "outside");
    EXPECT_ANY_THROW(RestoreSnapshots());
    EXPECT_EQ(SnapshotHex(31), "01");
    // Removes the link itself and leaves the folder it points to alone.
    fs::remove(Root() + own);
}

TEST_F(DumpTasksTest, AnEntryNamedLikeADumpFileThatIsNotARegularFileFailsTheRestoreByName) {
    test::TempFolder outside("mendrake-outside");
    const std::string target = outside.Path() + "target.txt";
    test::WriteTextFile(target, "outside");
    const struct {
        // Also the wording expected in the error message, so it has to match what the restore
        // reports.
        const char* kind;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a symbolic link", [&](const std::string& path) { fs::create_symlink(target, path); }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
        {"not a regular file",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        db.Exec("DELETE FROM snapshots");
        fs::remove_all(OwnFolder());
        InsertSnapshot(31, "row 31");
        InsertSnapshot(32, "row 32");
        DumpSnapshots();
        // Row 32's file gives way to the entry; row 31's file, sorted first, is sound.
        fs::remove(OwnFolder() + "ID_00000020.txt");
        c.plant(OwnFolder() + "ID_00000020.txt");
        db.Exec("UPDATE snapshots SET snapdata = '\\x01'::bytea");
        try {
            RestoreSnapshots();
            ADD_FAILURE() << "the restore passed over the entry";
        } catch (const Error& e) {
            // The message must give the full path and say what the entry is, so that it can be
            // found and removed.
            EXPECT_THAT(e.what(), HasSubstr("\"" + OwnFolder() + "ID_00000020.txt\" is " + c.kind));
        }
        EXPECT_EQ(SnapshotHex(31), "01");
        EXPECT_EQ(SnapshotHex(32), "01");
        // The refusal comes before the task reports anything, just as with a missing folder.
        EXPECT_THAT(lines, ::testing::IsEmpty());
    }
    EXPECT_EQ(ReadFile(target), "outside");
}

TEST_F(DumpTasksTest, ADumpReplacesNoEntryThatIsNotARegularFile) {
    InsertSnapshot(31, "row 31");
    fs::create_directories(OwnFolder());
    // A FIFO stands where the file of row 31 belongs. The dump has to fail and name that path,
    // neither writing into it nor putting a file in its place.
    ASSERT_EQ(::mkfifo((OwnFolder() + "ID_0000001F.txt").c_str(), 0644), 0);
    try {
        DumpSnapshots();
        ADD_FAILURE() << "the dump replaced the FIFO";
    } catch (const std::system_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(OwnFolder() + "ID_0000001F.txt"));
    }
    // An error alone is not enough: the entry must also still be there, unchanged in kind.
    EXPECT_TRUE(fs::is_fifo(OwnFolder() + "ID_0000001F.txt"));
}

TEST_F(DumpTasksTest, TheRestoreIsWholeWhenTheServerRefusesAFile) {
    db.Exec(
        "INSERT INTO hosts (id, hostguid, miscproperties) VALUES (31, 'a', 'one'), "
        "(32, 'b', 'two')");
    DumpFieldToFiles(Tasks(), {own, "hosts", "id", "MiscProperties", ""});
    db.Exec("UPDATE hosts SET miscproperties = 'changed'");
    // Not UTF-8: the server refuses the second file after the first was stored.
    test::WriteTextFile(OwnFolder() + "ID_00000020.txt", "\xC3\x28");
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one, so the server rejects
    // the value for row 32.
    EXPECT_ANY_THROW(RestoreFieldFromFiles(Tasks(), {own, "hosts", "id", "MiscProperties"}));
    // Row 31's file was sound and was stored first, yet its row reads "changed" again. All updates
    // of a restore thus stand or fall together, and splitting them into separate transactions
    // would break this.
    EXPECT_EQ(db.Scalar("SELECT string_agg(miscproperties, ',' ORDER BY id) FROM hosts"),
              "changed,changed");
}

}  // namespace
}  // namespace mendrake
