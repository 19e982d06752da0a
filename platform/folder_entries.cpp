/*
 * Lists a folder through an open descriptor, not a path, and classifies each entry by its own
 * mode. The entries come in the order readdir gives them, unsorted and without "." and "..".
 */
#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace mendrake {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

FolderEntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode))
        return FolderEntryKind::RegularFile;
    if (S_ISDIR(mode))
        return FolderEntryKind::Folder;
    if (S_ISLNK(mode))
        return FolderEntryKind::SymbolicLink;
    return FolderEntryKind::Other;
}

}  // namespace

// Opening "." anew gives the listing its own read position, which a duplicated descriptor would
// share with the caller's. The caller's descriptor stays open and unmoved, so the list starts at
// the beginning on each call.
std::vector<FolderEntry> EntriesIn(const UniqueFd& folder) {
    // fdopendir takes over the descriptor it gets, so it gets a copy.
    const int copy = ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        throw std::system_error(errno, std::generic_category(), "listing a folder");
    // From here closedir also closes the copy, so it is closed by hand only when fdopendir fails.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(copy);
        throw std::system_error(error, std::generic_category(), "listing a folder");
    }
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Without AT_SYMLINK_NOFOLLOW a link would be reported as the kind of its target, and a
        // dangling one would be dropped as if it had vanished.
        if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone since it was listed
            throw std::system_error(errno, std::generic_category(), name);
        }
        entries.push_back({name, KindOf(st.st_mode)});
    }
    return entries;
}

const char* DescribeKind(FolderEntryKind kind) {
    switch (kind) {
        case FolderEntryKind::RegularFile:
            return "a regular file";
        case FolderEntryKind::Folder:
            return "a folder";
        case FolderEntryKind::SymbolicLink:
            return "a symbolic link";
        case FolderEntryKind::Other:
            break;
    }
    // Sockets, pipes and devices end here, as does a value outside the enumeration.
    return "not a regular file";
}

}  // namespace mendrake
