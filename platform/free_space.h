#pragma once

// The free space of the file system that holds a path, as an unprivileged writer may use it.

#include <cstdint>
#include <optional>
#include <string>

namespace mendrake {

struct FileSystemSpace {
    std::uint64_t device = 0;     // tells file systems apart (the path's st_dev)
    std::uint64_t freeBytes = 0;  // available to an unprivileged writer (f_bavail)
};

// None when the path cannot be read (it does not exist, or is not reachable).
std::optional<FileSystemSpace> SpaceOfFileSystem(const std::string& path);

}  // namespace mendrake
