#pragma once

// A file that a later run reads back must never be found half written: a dump cut short by a
// full disk would otherwise be restored as if it were whole. The new content goes to a temporary
// file beside the final name and takes that name only once it is complete; until then an earlier
// file of the name stays as it was.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/no_follow_file.h"

namespace mendrake {

class ReplacedFile {
  public:
    // Creates the temporary file in `folder`: a new regular file (O_EXCL, never through a
    // symbolic link) under a hidden name that no reader of `name` takes for it. `path` is the
    // final file's full path, for the errors, which all name it. An entry of that name that is
    // not a regular file (a symbolic link, a folder, a FIFO) is refused. `folder` must outlive
    // the object.
    ReplacedFile(const UniqueFd& folder, std::string name, std::string path, mode_t mode = 0644);
    // Without Commit, removes the temporary file.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    void Write(std::string_view data);
    // Gives the file exactly this mode, whatever the umask took from the one it was made with:
    // for a file that another account must be able to read.
    void SetExactMode(mode_t mode);
    // Closes the temporary file and renames it to the final name, replacing what had that name
    // (a link there is replaced, not followed).
    void Commit();

  private:
    [[noreturn]] void Fail(int error) const;

    int folder_;
    std::string name_;
    std::string path_;
    std::string temporary_;
    UniqueFd file_;
    bool committed_ = false;
};

}  // namespace mendrake
