#include "services/instance_marker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ini_file.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void Refuse(const std::string& path, int error) {
    throw MarkerError("The instance marker " + path + " cannot be used: " + std::strerror(error));
}

// True when another open file holds an exclusive lock on the file. A lock that cannot be tested
// at all (no locks on a network file system, no rights) is an error: a second instance must
// never run because the test failed.
bool HeldElsewhere(int fd, const std::string& path) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    if (errno != EWOULDBLOCK)
        Refuse(path, errno);
    return true;
}

}  // namespace

InstanceMarkers::InstanceMarkers(std::string folder) : folder_(std::move(folder)) {
    if (folder_.empty() || folder_.back() != '/')
        folder_ += '/';
}

InstanceMarkers::~InstanceMarkers() {
    ReleaseInstanceMarkers();
}

std::string InstanceMarkers::DefaultFolder() {
    return ::access("/run/lock", W_OK | X_OK) == 0 ? "/run/lock/" : "/tmp/";
}

std::string InstanceMarkers::MarkerPath(const std::string& name) const {
    return folder_ + kMarkerPrefix + name + ".lock";
}

bool InstanceMarkers::CheckInstanceMarker(const std::string& name, bool openOnly) {
    std::lock_guard lock(mutex_);
    if (held_.contains(name))
        return true;
    const std::string path = MarkerPath(name);

    if (openOnly) {
        const int fd = ::open(path.c_str(), kOpenFlags);
        if (fd < 0) {
            if (errno == ENOENT)
                return false;  // nobody ever made it, so nobody holds it
            Refuse(path, errno);
        }
        try {
            const bool held = HeldElsewhere(fd, path);
            ::close(fd);
            return held;
        } catch (...) {
            ::close(fd);
            throw;
        }
    }

    // Create the file readable for everybody, so that instances of other users can test it; a
    // file that exists already (perhaps another user's, in a sticky folder) is only opened.
    int fd = ::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), kOpenFlags);
    }
    if (fd < 0) {
        const int error = errno;
        LogToFile("CheckInstanceMarker(" + name + "): " + path + ": " + std::strerror(error));
        Refuse(path, error);
    }
    bool held = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            Refuse(path, error);
        }
        held = true;
    }
    held_[name] = fd;
    return held;
}

void InstanceMarkers::ReleaseInstanceMarkers() {
    std::lock_guard lock(mutex_);
    for (const auto& [name, fd] : held_)
        ::close(fd);
    held_.clear();
}

std::string ProgramMarkerFolder(const IniFile& settings, const std::string& programDir) {
    const std::string folder = settings.ReadString("Services", "MarkerDir", "");
    if (folder.empty())
        return InstanceMarkers::DefaultFolder();
    return folder.front() == '/' ? folder : programDir + folder;
}

}  // namespace mendrake
