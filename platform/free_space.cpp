/*
 * Combines stat and statvfs on one path; when either fails there is no result.
 */
#include "platform/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace mendrake {

std::optional<FileSystemSpace> SpaceOfFileSystem(const std::string& path) {
    struct stat status {};
    struct statvfs space {};
    if (::stat(path.c_str(), &status) != 0 || ::statvfs(path.c_str(), &space) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize bytes, so 1000 units of 4096 give 4096000 bytes.
    return FileSystemSpace{static_cast<std::uint64_t>(status.st_dev),
                           static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize};
}

}  // namespace mendrake
