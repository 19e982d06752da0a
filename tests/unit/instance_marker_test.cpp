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
