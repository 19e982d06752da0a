#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace mendrake::test {

// The pid of a running program started from `path` (an installation's copy), found through
// /proc; 0 when none runs.
inline pid_t FindRunningProgram(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec) == path)
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

}  // namespace mendrake::test
