#pragma once

#include <string>

namespace mendrake::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes, even where a test took away the owner's rights. Path() ends with "/". Everybody
// may read and enter it (mode 755): the database server's account reads from such folders.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "mendrake-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }

    // Mode 777, for files that the database server writes as its own account (COPY dumps).
    void LetEverybodyWrite() const;
    // Leaves the folder and its files in place when the object goes (kept for a look after a
    // failure).
    void Keep() { keep_ = true; }

  private:
    std::string path_;
    bool keep_ = false;
};

// Whole files, in binary: WriteTextFile replaces the file and gives it `mode`; ReadTextFile
// gives "" for a file that cannot be read.
void WriteTextFile(const std::string& path, const std::string& text, unsigned mode = 0644);
std::string ReadTextFile(const std::string& path);

}  // namespace mendrake::test
