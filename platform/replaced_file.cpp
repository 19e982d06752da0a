#include "platform/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace mendrake {
namespace {

constexpr int kNameAttempts = 100;

// ".ID_0000001F.txt.3fa2c1d8.partial": hidden, and ends in neither the final name nor ".txt".
std::string TemporaryName(const std::string& name, std::random_device& random) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned value = random(), i = 0; i < 8; ++i, value >>= 4)
        suffix += kDigits[value & 15];
    return "." + name + "." + suffix + ".partial";
}

}  // namespace

ReplacedFile::ReplacedFile(const UniqueFd& folder, std::string name, std::string path, mode_t mode)
    : folder_(folder.Get()), name_(std::move(name)), path_(std::move(path)) {
    if (name_.empty() || name_.find('/') != std::string::npos || name_ == "." || name_ == "..")
        Fail(EINVAL);
    // The rename would replace a link or a FIFO planted under the name without following it;
    // such an entry is refused all the same, as every other file under such a folder is.
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(existing.st_mode)) {
        Fail(S_ISLNK(existing.st_mode) ? ELOOP : S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
    }
    std::random_device random;
    for (int attempt = 1;; ++attempt) {
        std::string temporary = TemporaryName(name_, random);
        UniqueFd file(::openat(folder_, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.Valid()) {
            if (errno == EEXIST && attempt < kNameAttempts)
                continue;
            Fail(errno);
        }
        temporary_ = std::move(temporary);
        file_ = std::move(file);
        break;
    }
    struct stat st {};
    if (::fstat(file_.Get(), &st) != 0)
        Fail(errno);
    if (!S_ISREG(st.st_mode))
        Fail(EINVAL);
}

ReplacedFile::~ReplacedFile() {
    if (!committed_ && !temporary_.empty())
        ::unlinkat(folder_, temporary_.c_str(), 0);
}

void ReplacedFile::SetExactMode(mode_t mode) {
    if (::fchmod(file_.Get(), mode) != 0)
        Fail(errno);
}

void ReplacedFile::Write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(file_.Get(), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ReplacedFile::Commit() {
    // close reports what a file system could only tell at the end (a quota, a network disk).
    if (::close(file_.Release()) != 0)
        Fail(errno);
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        Fail(errno);
    committed_ = true;
}

void ReplacedFile::Fail(int error) const {
    throw std::system_error(error, std::generic_category(),
                            "The file \"" + path_ + "\" was not written");
}

}  // namespace mendrake
