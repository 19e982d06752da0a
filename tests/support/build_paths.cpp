/*
 * Looks up values in the key=value file build_paths.txt beside the running executable. The first
 * lookup reads the whole file into a map that lasts as long as the process, and the getters return
 * references into it.
 */
#include "support/build_paths.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace mendrake::test {
namespace {

std::map<std::string, std::string> ReadBuildPaths() {
    // The link names the executable itself, so the working directory does not matter.
    const std::filesystem::path file =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "build_paths.txt";
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string() +
                                 ": run the test programs from their build folder");
    }
    std::map<std::string, std::string> paths;
    for (std::string line; std::getline(in, line);) {
        // Splits at the first "=": "source=/a=b" gives "/a=b". Lines without one are skipped, and
        // emplace keeps the first of duplicate keys.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            paths.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return paths;
}

const std::string& BuildPath(const std::string& key) {
    // If the read throws, the static stays uninitialised and the next call reads again.
    static const std::map<std::string, std::string> paths = ReadBuildPaths();
    const auto found = paths.find(key);
    if (found == paths.end() || found->second.empty()) {
        throw std::runtime_error("build_paths.txt beside the test program names no " + key);
    }
    return found->second;
}

}  // namespace

const std::string& SourceDir() {
    return BuildPath("source");
}

const std::string& CliProgramPath() {
    return BuildPath("cli");
}

const std::string& ProjectVersion() {
    return BuildPath("version");
}

}  // namespace mendrake::test
