#include "platform/process_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;

// Links are followed part by part within the process's root: absolute ones from that root,
// relative ones from their folder, ".." after a link from where the link led. What the kernel
// resolves for this process is the outside reference.
TEST(ProcessView, PathsResolveAsTheProcessSeesThem) {
    const test::TempFolder folder;
    const fs::path real = fs::canonical(folder.Path());
    fs::create_directories(real / "data" / "pg_wal_real");
    fs::create_directories(real / "elsewhere" / "wal");
    fs::create_symlink(real / "elsewhere" / "wal", real / "data" / "pg_wal");  // absolute
    fs::create_symlink("pg_wal_real", real / "data" / "relative");
    fs::create_symlink("../elsewhere", real / "data" / "up");
    fs::create_symlink("loop", real / "data" / "loop");

    const int self = static_cast<int>(::getpid());
    for (const std::string& path :
         {real.string() + "/data/pg_wal", real.string() + "/data/relative",
          real.string() + "/data/up/wal/../wal", real.string() + "/data/./pg_wal_real"}) {
        const auto resolved = ResolveInProcessRoot(self, path);
        ASSERT_TRUE(resolved.has_value()) << path;
        EXPECT_EQ(resolved->asSeen, fs::canonical(path).string()) << path;
        EXPECT_EQ(resolved->fromHere,
                  "/proc/" + std::to_string(self) + "/root" + fs::canonical(path).string());
    }
    EXPECT_FALSE(ResolveInProcessRoot(self, real.string() + "/data/loop").has_value());
    EXPECT_FALSE(ResolveInProcessRoot(self, real.string() + "/data/missing").has_value());
    EXPECT_FALSE(ResolveInProcessRoot(self, "data/pg_wal").has_value());

    // A file in the working directory of a process of another program name is not read.
    std::ofstream(real / "data" / "postmaster.pid") << "4711\n";
    const fs::path before = fs::current_path();
    fs::current_path(real / "data");
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const auto text = ProcessDirectoryFileText(self, comm, "postmaster.pid", 4096);
    const auto other = ProcessDirectoryFileText(self, "postgres", "postmaster.pid", 4096);
    const auto tooLarge = ProcessDirectoryFileText(self, comm, "postmaster.pid", 2);
    const auto link = ProcessDirectoryFileText(self, comm, "relative", 4096);
    fs::current_path(before);
    EXPECT_EQ(text, "4711\n");
    EXPECT_FALSE(other.has_value());
    EXPECT_FALSE(tooLarge.has_value());
    EXPECT_FALSE(link.has_value());
    EXPECT_EQ(OwnNamespacePid(self), self);
    EXPECT_EQ(ParentOwnNamespacePid(self), static_cast<int>(::getppid()));
}

}  // namespace
}  // namespace mendrake
