#pragma once

// Files under folders that another account may write to. Mendrake runs as root while its Logs
// folder is writable by the database server's account, so a planted symbolic link there could
// redirect a write of ours anywhere: everything opened below such a folder is opened one path
// component at a time, refusing symbolic links and anything but regular files and folders.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

// An open file descriptor, closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() noexcept;

  private:
    int fd_ = -1;
};

// The folder `base` (itself not a symbolic link), then each component of `relative` below it
// ("a/b", no "..", no empty parts), each refused when it is a symbolic link or not a folder.
// With `create`, missing components are made (mode 0755). Errors are std::system_error naming
// the path.
UniqueFd OpenFolderBelow(const std::string& base, std::string_view relative, bool create);

// A regular file in an open folder, never through a symbolic link: created or truncated for
// writing, or opened for reading. A name with a "/" is refused. An existing file is overwritten
// only when it has one link and belongs to this process's user: another account that may write
// the folder could have planted a hard link to a file of ours or a file it keeps open.
UniqueFd CreateFileIn(const UniqueFd& folder, const std::string& name, mode_t mode = 0644);
UniqueFd OpenFileIn(const UniqueFd& folder, const std::string& name);

// The names of the regular files in an open folder (no folders, no links), in no fixed order.
std::vector<std::string> RegularFilesIn(const UniqueFd& folder);

void WriteAll(const UniqueFd& file, std::string_view data);
std::string ReadAll(const UniqueFd& file);

}  // namespace mendrake
