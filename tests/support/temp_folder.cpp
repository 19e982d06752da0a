/*
 * Gives tests a uniquely named folder that is removed on destruction unless kept, along with
 * helpers that write and read whole files. Removal ignores errors, since it runs in a destructor.
 */
#include "support/temp_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace mendrake::test {
namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // mkdtemp fills in the X characters in place, so the pattern holds the real path afterwards;
    // it creates the folder for the owner alone, hence the chmod.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw fs::filesystem_error("mkdtemp", pattern,
                                   std::error_code(errno, std::generic_category()));
    }
    ::chmod(pattern.c_str(), 0755);
    path_ = pattern + "/";
}

TempFolder::~TempFolder() {
    if (keep_)
        return;
    // Tests take rights away to provoke failures; give the owner everything back first, or
    // remove_all stops at the first folder it may not enter.
    std::error_code ignored;
    const auto ownerAll = fs::perms::owner_all;
    fs::permissions(path_, ownerAll, fs::perm_options::add, ignored);
    // A folder is visited before it is entered, so the rights added here are there when the next
    // increment descends.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinks are skipped because the change would follow them to a target that may lie
        // outside.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), ownerAll, fs::perm_options::add, ignored);
        if (ignored)
            break;
    }
    fs::remove_all(path_, ignored);
}

void TempFolder::LetEverybodyWrite() const {
    ::chmod(path_.c_str(), 0777);
}

void WriteTextFile(const std::string& path, const std::string& text, unsigned mode) {
    {
        // The inner block closes the stream, flushing the text before the mode changes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write " + path);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace mendrake::test
