/*
 * Deletes a folder tree through directory descriptors instead of full paths, so that a link put in
 * place of a folder cannot redirect the deletion. RemoveFolderTreeBelow opens the parent folder
 * and checks the target, then RemoveTree empties it depth first and removes it. The path strings
 * passed along serve only the error messages.
 */
#include "tasks/helpdesk/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/no_follow_file.h"

namespace mendrake {
namespace {

[[noreturn]] void Fail(int error, const std::string& path) {
    throw std::system_error(error, std::generic_category(), path);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::vector<std::string> EntriesOf(DIR* dir, const std::string& path) {
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                Fail(errno, path);
            return names;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

// Deletes the folder `name` of the open folder `parent`, which must be a real folder.
void RemoveTree(int parent, const std::string& name, const std::string& path,
                const std::function<bool()>& cancelled) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        Fail(errno, path);
    // On success the stream owns fd and closes it; on failure fd is still ours, and errno is saved
    // because close may change it.
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        Fail(error, path);
    }
    // Names first: deleting while reading may make readdir skip entries.
    for (const std::string& entry : EntriesOf(dir.get(), path)) {
        const std::string entryPath = path + "/" + entry;
        if (cancelled && cancelled())
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), path);
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing counts as deleted.
            if (errno == ENOENT)
                continue;
            Fail(errno, entryPath);
        }
        if (S_ISDIR(st.st_mode)) {
            // Each level keeps its descriptor open during the recursion, so very deep trees need
            // as many descriptors.
            RemoveTree(::dirfd(dir.get()), entry, entryPath, cancelled);
        } else if (::unlinkat(::dirfd(dir.get()), entry.c_str(), 0) != 0 && errno != ENOENT) {
            Fail(errno, entryPath);
        }
    }
    dir.reset();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        Fail(errno, path);
}

}  // namespace

bool RemoveFolderTreeBelow(const std::string& base, std::string_view relative,
                           const std::function<bool()>& cancelled) {
    const auto slash = relative.rfind('/');
    // "Logs/HelpDesk/ElasticSearch" splits into "Logs/HelpDesk" and "ElasticSearch"; without a
    // slash, `above` is empty and `name` is the whole text.
    const std::string_view above =
        slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    std::string root = base;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string path = root + "/" + std::string(relative);

    UniqueFd parent;
    try {
        parent = OpenFolderBelow(base, above, false);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return false;
        throw;
    }
    struct stat st {};
    if (::fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        Fail(errno, path);
    }
    // These checks give a clear error early; RemoveTree's O_NOFOLLOW still refuses a link swapped
    // in afterwards.
    if (S_ISLNK(st.st_mode))
        Fail(ELOOP, path);
    if (!S_ISDIR(st.st_mode))
        Fail(ENOTDIR, path);
    RemoveTree(parent.Get(), name, path, cancelled);
    return true;
}

}  // namespace mendrake
