#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace mendrake::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of its scope. Path() ends with "/".
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "mendrake-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::filesystem::filesystem_error(
                "mkdtemp", templ, std::error_code(errno, std::generic_category()));
        path_ = templ + "/";
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace mendrake::test
