// The Logs folder is writable by the database server's account while Mendrake runs as root:
// nothing below it may be reached through a symbolic link that account could plant.
#include "platform/no_follow_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "support/scratch_folder.h"

namespace mendrake {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NoFollowFileTest : public ::testing::Test {
  protected:
    test::ScratchFolder scratch;
    std::string logs = scratch.Path() + "Logs";
    std::string outside = scratch.Path() + "outside";

    void SetUp() override {
        ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        std::ofstream(outside + "/victim") << "precious";
    }
};

TEST_F(NoFollowFileTest, CreatesMissingFoldersAndWritesAFile) {
    const UniqueFd folder = OpenFolderBelow(logs, "DBTableDump/Hosts", true);
    WriteAll(CreateFileIn(folder, "ID_0000001F.txt"), std::string("a\0b", 3));
    EXPECT_EQ(ReadFile(logs + "/DBTableDump/Hosts/ID_0000001F.txt"), std::string("a\0b", 3));
    EXPECT_EQ(ReadAll(OpenFileIn(folder, "ID_0000001F.txt")), std::string("a\0b", 3));
}

TEST_F(NoFollowFileTest, ALinkAnywhereOnThePathIsRefusedAndNothingOutsideChanges) {
    ASSERT_EQ(::mkdir((logs + "/DBTableDump").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (logs + "/DBTableDump/Hosts").c_str()), 0);
    EXPECT_THROW(OpenFolderBelow(logs, "DBTableDump/Hosts", true), std::system_error);

    // A linked file in a real folder.
    const UniqueFd folder = OpenFolderBelow(logs, "DBTableDump", false);
    ASSERT_EQ(
        ::symlink((outside + "/victim").c_str(), (logs + "/DBTableDump/ID_00000001.txt").c_str()),
        0);
    EXPECT_THROW(CreateFileIn(folder, "ID_00000001.txt"), std::system_error);
    EXPECT_THROW(OpenFileIn(folder, "ID_00000001.txt"), std::system_error);

    // The base folder itself replaced by a link.
    const std::string linkedLogs = scratch.Path() + "LinkedLogs";
    ASSERT_EQ(::symlink(outside.c_str(), linkedLogs.c_str()), 0);
    EXPECT_THROW(OpenFolderBelow(linkedLogs, "", false), std::system_error);
    EXPECT_EQ(ReadFile(outside + "/victim"), "precious");
}

TEST_F(NoFollowFileTest, OnlyRegularFilesAreOpenedAndListed) {
    const UniqueFd folder = OpenFolderBelow(logs, "", false);
    ASSERT_EQ(::mkfifo((logs + "/ID_00000002.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((logs + "/ID_00000003.txt").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), (logs + "/ID_00000004.txt").c_str()), 0);
    std::ofstream(logs + "/ID_00000005.txt") << "x";
    EXPECT_THROW(OpenFileIn(folder, "ID_00000002.txt"), std::system_error);  // no hang on a FIFO
    EXPECT_THROW(OpenFileIn(folder, "ID_00000003.txt"), std::system_error);
    EXPECT_EQ(RegularFilesIn(folder), std::vector<std::string>{"ID_00000005.txt"});
}

// The server's account may plant a hard link to a file of root's (where the kernel allows it) or
// a file of its own that it keeps open; neither is truncated or written.
TEST_F(NoFollowFileTest, AnExistingFileWithAnotherLinkOrAnotherOwnerIsLeftAsItIs) {
    const UniqueFd folder = OpenFolderBelow(logs, "", false);
    ASSERT_EQ(::link((outside + "/victim").c_str(), (logs + "/ID_00000001.txt").c_str()), 0);
    std::ofstream(logs + "/ID_00000002.txt") << "planted";
    ASSERT_EQ(::chown((logs + "/ID_00000002.txt").c_str(), ::geteuid() + 1, ::getegid()), 0)
        << "needs root, as the tests are run";
    std::ofstream(logs + "/ID_00000003.txt") << "ours";

    EXPECT_THROW(CreateFileIn(folder, "ID_00000001.txt"), std::system_error);
    EXPECT_THROW(CreateFileIn(folder, "ID_00000002.txt"), std::system_error);
    EXPECT_EQ(ReadFile(outside + "/victim"), "precious");
    EXPECT_EQ(ReadFile(logs + "/ID_00000002.txt"), "planted");

    // A file of our own with one link is overwritten from its start.
    WriteAll(CreateFileIn(folder, "ID_00000003.txt"), "new");
    EXPECT_EQ(ReadFile(logs + "/ID_00000003.txt"), "new");
}

TEST_F(NoFollowFileTest, NamesThatLeaveTheFolderAreRefused) {
    const UniqueFd folder = OpenFolderBelow(logs, "", false);
    for (const char* name : {"../outside/victim", "..", ".", "", "a/b"})
        EXPECT_THROW(CreateFileIn(folder, name), std::system_error) << name;
    EXPECT_THROW(OpenFolderBelow(logs, "../outside", false), std::system_error);
    EXPECT_EQ(ReadFile(outside + "/victim"), "precious");
}

TEST_F(NoFollowFileTest, AMissingFolderIsNotCreatedWhenNotAsked) {
    EXPECT_THROW(OpenFolderBelow(logs, "DBTableDump/Hosts", false), std::system_error);
    EXPECT_NE(::access((logs + "/DBTableDump").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace mendrake
