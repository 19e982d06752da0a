// A file that takes its name only once complete, in a folder that another account may write to.
#include "platform/replaced_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "platform/folder_entries.h"
#include "support/scratch_folder.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
// with the text a test expects.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no set order; sorted, the names can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class ReplacedFileTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they stand here, so the scratch folder exists before
    // the two paths built from it.
    test::ScratchFolder scratch;
    std::string logs = scratch.Path() + "Logs/";
    std::string outside = scratch.Path() + "outside";

    void SetUp() override {
        ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
        std::ofstream(outside) << "precious";
    }
};

TEST_F(ReplacedFileTest, TheNameShowsTheEarlierFileUntilTheNewOneIsComplete) {
    const UniqueFd folder = OpenFolderBelow(logs, "", false);
    std::ofstream(logs + "ID_00000001.txt") << "earlier";
    // A hard link to the earlier file stands for any other name of it: it must keep its bytes.
    ASSERT_EQ(::link((logs + "ID_00000001.txt").c_str(), (logs + "other name").c_str()), 0);
    {
        // The inner block ends the object's life before the checks below, so they also cover what
        // its destructor leaves in the folder.
        ReplacedFile file(folder, "ID_00000001.txt", logs + "ID_00000001.txt");
        file.Write("new ");
        EXPECT_EQ(ReadFile(logs + "ID_00000001.txt"), "earlier");
        file.Write("content");
        file.Commit();
    }
    EXPECT_EQ(ReadFile(logs + "ID_00000001.txt"), "new content");
    EXPECT_EQ(ReadFile(logs + "other name"), "earlier");
    // An exact list: a temporary name left behind by the commit would appear here as a third
    // entry.
    EXPECT_EQ(Names(logs), (std::vector<std::string>{"ID_00000001.txt", "other name"}));
}

TEST_F(ReplacedFileTest, WithoutCommitNothingIsLeftAndTheEarlierFileStays) {
    const UniqueFd folder = OpenFolderBelow(logs, "", false);
    std::ofstream(logs + "ID_00000001.txt") << "earlier";
    {
        // Two replacements are open in one folder at the same time, one over an existing name and
        // one for a new name. Neither is committed, so the end of the block must drop both.
        ReplacedFile first(folder, "ID_00000001.txt", logs + "ID_00000001.txt");
        ReplacedFile second(folder, "ID_00000002.txt", logs + "ID_00000002.txt");
        first.Write("cut sh");
        second.Write("cut sh");
        EXPECT_EQ(Names(logs).size(), 3u);  // the earlier file and two temporary ones
    }
    EXPECT_EQ(Names(logs), (std::vector<std::string>{"ID_00000001.txt"}));
    EXPECT_EQ(ReadFile(logs + "ID_00000001.txt"), "earlier");
}

TEST_F(ReplacedFileTest, AnEntryThatIsNotARegularFileIsRefusedByName) {
    const UniqueFd folder = OpenFolderBelow(logs, "", false);
    const struct {
        const char* name;
        std::function<int(const std::string&)> plant;
        FolderEntryKind kind;
    } cases[] = {
        {"ID_00000001.txt",
         [&](const std::string& p) { return ::symlink(outside.c_str(), p.c_str()); },
         FolderEntryKind::SymbolicLink},
        {"ID_00000002.txt", [](const std::string& p) { return ::mkdir(p.c_str(), 0755); },
         FolderEntryKind::Folder},
        {"ID_00000003.txt", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644); },
         FolderEntryKind::Other},
    };
    // Each entry stays in place after its case, so the listing at the end can look at all three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.plant(logs + c.name), 0);
        // The refusal may come from the constructor, the write or the commit; the failure is
        // recorded if all three pass. An exception of another type isn't caught here and fails the
        // test.
        try {
            ReplacedFile file(folder, c.name, logs + c.name);
            file.Write("x");
            file.Commit();
            ADD_FAILURE() << "the entry was replaced";
        } catch (const std::system_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(logs + c.name));
        }
    }
    // Writing through the planted link would have changed this file.
    EXPECT_EQ(ReadFile(outside), "precious");
    std::vector<std::pair<std::string, FolderEntryKind>> seen;
    for (const FolderEntry& entry : EntriesIn(folder))
        seen.emplace_back(entry.name, entry.kind);
    // Each entry must still be of the kind that was planted, so a link replaced by a regular file
    // fails here even if its target was kept.
    EXPECT_THAT(seen, UnorderedElementsAre(
                          std::pair{std::string("ID_00000001.txt"), FolderEntryKind::SymbolicLink},
                          std::pair{std::string("ID_00000002.txt"), FolderEntryKind::Folder},
                          std::pair{std::string("ID_00000003.txt"), FolderEntryKind::Other}));
}

}  // namespace
}  // namespace mendrake
