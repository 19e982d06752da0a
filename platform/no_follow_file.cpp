/*
 * Opens folders and regular files by descriptor, and lists, reads and writes them. OpenFolderBelow
 * walks down one component at a time, opening each relative to the descriptor before it, so
 * renaming a folder already opened does not redirect the later steps. CreateFileIn and OpenFileIn
 * then work in such a folder through OpenRegularIn, which examines the opened descriptor rather
 * than the name. UniqueFd closes what it owns, also when a check throws.
 */
#include "platform/no_follow_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mendrake {
namespace {

// Takes the error number from errno, so a caller that refuses something without a failed system
// call sets errno first.
[[noreturn]] void Fail(const std::string& path) {
    throw std::system_error(errno, std::generic_category(), path);
}

// Holds a name to one component: O_NOFOLLOW covers only the last one, and ".." or a "/" could lead
// out of the folder.
void CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::system_error(EINVAL, std::generic_category(), "bad file name \"" + name + "\"");
}

// Opens one folder below an open one, refusing links; O_NOFOLLOW on a link fails with ELOOP.
UniqueFd OpenChildFolder(int parent, const std::string& name, bool create,
                         const std::string& pathForErrors) {
    CheckName(name);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is no failure, as another process may have made the entry in between; the second
        // open applies the same flags to whatever is there now.
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
            Fail(pathForErrors);
        fd = ::openat(parent, name.c_str(), kFlags);
    }
    if (fd < 0)
        Fail(pathForErrors);
    return UniqueFd(fd);
}

UniqueFd OpenRegularIn(const UniqueFd& folder, const std::string& name, int flags, mode_t mode) {
    CheckName(name);
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused below.
    UniqueFd fd(
        ::openat(folder.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd.Valid())
        Fail(name);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        Fail(name);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        Fail(name + " (not a regular file)");
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

UniqueFd OpenFolderBelow(const std::string& base, std::string_view relative, bool create) {
    std::string trimmed = base;
    // With a trailing slash the system would resolve a link despite O_NOFOLLOW. The size test
    // keeps the root folder "/" intact.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    UniqueFd folder(::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid() && errno == ENOENT && create) {
        if (::mkdir(trimmed.c_str(), 0755) != 0 && errno != EEXIST)
            Fail(trimmed);
        folder = UniqueFd(::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folder.Valid())
        Fail(trimmed);
    std::string path = trimmed;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative =
            slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
        // Doubled, leading and trailing slashes give empty parts, so "a//b/" opens the same folder
        // as "a/b".
        if (part.empty())
            continue;
        path += "/" + part;
        // The child is open before the assignment closes its parent, so the parent's descriptor is
        // valid for the whole call.
        folder = OpenChildFolder(folder.Get(), part, create, path);
    }
    return folder;
}

UniqueFd CreateFileIn(const UniqueFd& folder, const std::string& name, mode_t mode) {
    // Truncated only after the checks: O_TRUNC would cut a planted hard link's target short
    // before we could look at what the name leads to.
    UniqueFd file = OpenRegularIn(folder, name, O_WRONLY | O_CREAT, mode);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        Fail(name);
    // This also refuses a count of 0, a file whose name was removed after it was opened.
    if (st.st_nlink != 1) {
        errno = EPERM;
        Fail(name + " (has " + std::to_string(st.st_nlink) + " hard links; refusing to overwrite)");
    }
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        Fail(name + " (owned by user " + std::to_string(st.st_uid) +
             ", not by this process's user; refusing to overwrite)");
    }
    if (::ftruncate(file.Get(), 0) != 0)
        Fail(name);
    return file;
}

UniqueFd OpenFileIn(const UniqueFd& folder, const std::string& name) {
    return OpenRegularIn(folder, name, O_RDONLY, 0);
}

std::vector<std::string> RegularFilesIn(const UniqueFd& folder) {
    // fdopendir takes over the descriptor it gets, so it gets a copy.
    const int copy = ::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        Fail(".");
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        Fail(".");
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW judges a link as itself. An entry that has vanished since readdir
        // returned it is left out without an error.
        if (::fstatat(folder.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

void WriteAll(const UniqueFd& file, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(file.Get(), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("write");
        }
        // write may take only part of the data: when it takes 4 of 10 bytes, the next pass goes on
        // with the other 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads from the current file offset, so a second call on an unchanged regular file returns an
// empty string.
std::string ReadAll(const UniqueFd& file) {
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("read");
        }
        // Only a count of 0 marks the end; a short read just leads to another pass.
        if (got == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace mendrake
