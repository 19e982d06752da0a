#include "services/instance_marker.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_installation.h"

namespace mendrake {
namespace {

// Two InstanceMarkers objects stand for two processes: each keeps its own open files, and flock
// locks belong to the open file, so they exclude each other as two processes would.
class InstanceMarkerTest : public ::testing::Test {
  protected:
    test::TempFolder folder;
};

TEST_F(InstanceMarkerTest, TheFirstTakerWinsAndASecondIsToldItIsHeld) {
    InstanceMarkers first(folder.Path());
    InstanceMarkers second(folder.Path());
    EXPECT_FALSE(first.CheckInstanceMarker("TalvekDBRepair", false));
    EXPECT_TRUE(second.CheckInstanceMarker("TalvekDBRepair", false));
    EXPECT_TRUE(second.CheckInstanceMarker("TalvekDBRepair", true));
    EXPECT_FALSE(second.CheckInstanceMarker("OtherMarker", true));
}

TEST_F(InstanceMarkerTest, ASecondCallInOneObjectAnswersHeldWithoutTouchingTheFile) {
    InstanceMarkers markers(folder.Path());
    EXPECT_FALSE(markers.CheckInstanceMarker("TalvekDBRepair", false));
    std::filesystem::remove(markers.MarkerPath("TalvekDBRepair"));
    EXPECT_TRUE(markers.CheckInstanceMarker("TalvekDBRepair", false));
}

TEST_F(InstanceMarkerTest, ReleasingFreesTheMarkerAndOpenOnlyNeverTakesIt) {
    InstanceMarkers first(folder.Path());
    InstanceMarkers second(folder.Path());
    EXPECT_FALSE(second.CheckInstanceMarker("M", true));
    EXPECT_FALSE(first.CheckInstanceMarker("M", false));
    first.ReleaseInstanceMarkers();
    EXPECT_FALSE(second.CheckInstanceMarker("M", true));
    EXPECT_FALSE(second.CheckInstanceMarker("M", false));
}

TEST_F(InstanceMarkerTest, MarkerFileIsNamedAfterPrefixAndNameAndReadableForOthers) {
    InstanceMarkers markers(folder.Path());
    markers.CheckInstanceMarker("TalvekDBRepair", false);
    const std::string path =
        folder.Path() + "{6C46EF7B-2C0C-48FE-8952-2E0394DE7D7F}TalvekDBRepair.lock";
    EXPECT_EQ(markers.MarkerPath("TalvekDBRepair"), path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(InstanceMarkerTest, AMarkerHeldByAnotherProcessIsSeenAndDiesWithIt) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        InstanceMarkers holder(folder.Path());
        holder.CheckInstanceMarker("TalvekDBRepair", false);
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    InstanceMarkers markers(folder.Path());
    EXPECT_TRUE(markers.CheckInstanceMarker("TalvekDBRepair", true));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(markers.CheckInstanceMarker("TalvekDBRepair", false));
    ::close(ready[0]);
    ::close(ready[1]);
}

// What CheckInstanceMarker answers in a process of the unprivileged user "nobody": its exit
// status, 1 held, 0 free.
int CheckAsNobody(const std::string& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        InstanceMarkers markers(folder);
        ::_exit(markers.CheckInstanceMarker("TalvekDBRepair", false) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InstanceMarkerTest, AMarkerFileMadeByAnotherUserIsOpenedAndItsLockCounts) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a check as another user";
    ::chmod(folder.Path().c_str(), 01777);  // as the shared lock folder is
    {
        InstanceMarkers root(folder.Path());
        ASSERT_FALSE(root.CheckInstanceMarker("TalvekDBRepair", false));
        struct stat st {};
        ASSERT_EQ(::stat(root.MarkerPath("TalvekDBRepair").c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, 0u);
        EXPECT_EQ(CheckAsNobody(folder.Path()), 1) << "the other user's lock was not seen";
    }
    // Released: the file stays root's, and the other user takes the marker through it.
    EXPECT_EQ(CheckAsNobody(folder.Path()), 0);
}

// A link planted in place of a marker is neither followed nor taken for a free marker: the
// program refuses to start (fails closed), naming the marker file.
TEST_F(InstanceMarkerTest, ASymbolicLinkInPlaceOfTheMarkerIsNotFollowed) {
    InstanceMarkers markers(folder.Path());
    test::WriteTextFile(folder.Path() + "target", "keep");
    std::filesystem::create_symlink(folder.Path() + "target", markers.MarkerPath("Evil"));
    for (const bool openOnly : {false, true}) {
        try {
            markers.CheckInstanceMarker("Evil", openOnly);
            ADD_FAILURE() << "a linked marker was used, openOnly " << openOnly;
        } catch (const MarkerError& e) {
            EXPECT_NE(std::string(e.what()).find(markers.MarkerPath("Evil")), std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(test::ReadTextFile(folder.Path() + "target"), "keep");
}

// A marker that cannot be made (here its folder is gone) refuses rather than letting a second
// instance run; only testing a marker that nobody ever made answers "not held".
TEST_F(InstanceMarkerTest, AMarkerThatCannotBeMadeFailsClosed) {
    InstanceMarkers markers(folder.Path() + "missing/");
    EXPECT_THROW(markers.CheckInstanceMarker("Run", false), MarkerError);
    EXPECT_FALSE(markers.CheckInstanceMarker("Never", true));
}

}  // namespace
}  // namespace mendrake
