/*
 * Reads the /proc/self/exe link once, on the first call, and keeps the result in a function static
 * from which the folder and the file name are derived.
 */
#include "platform/program_path.h"

#include <filesystem>
#include <system_error>

namespace mendrake {

const std::string& ProgramFilePath() {
    static const std::string path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }();
    return path;
}

const std::string& ProgramDir() {
    static const std::string dir = [] {
        std::string folder = std::filesystem::path(ProgramFilePath()).parent_path().string();
        // A program directly under the root already has the folder "/", which must not become
        // "//".
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    }();
    return dir;
}

std::string ProgramFileName() {
    return std::filesystem::path(ProgramFilePath()).filename().string();
}

}  // namespace mendrake
