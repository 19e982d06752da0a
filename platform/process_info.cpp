#include "platform/process_info.h"

#include <fstream>
#include <system_error>

#include <filesystem>

namespace mendrake {

std::optional<std::string> ProcessWorkingDirectory(int pid, std::string_view program) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string comm;
    if (!std::getline(std::ifstream(folder + "/comm"), comm) || comm != program)
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::read_symlink(folder + "/cwd", error);
    if (error)
        return std::nullopt;
    return cwd.string();
}

}  // namespace mendrake
