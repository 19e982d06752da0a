#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace mendrake {

class IniFile;

// A marker that cannot be created or tested (the folder refuses it, the file system has no
// locks): the message names the marker file and the error.
class MarkerError : public Error {
  public:
    using Error::Error;
};

// Machine-wide named markers on lock files: the marker NAME is the file
// "{6C46EF7B-2C0C-48FE-8952-2E0394DE7D7F}NAME.lock" in the marker folder, and it is held while a
// process keeps an exclusive flock on it. Whoever created the file, any process can tell whether
// another one holds it. The kernel drops a lock when its holder ends, so a crashed instance
// never leaves a stale marker behind.
class InstanceMarkers {
  public:
    static constexpr const char* kMarkerPrefix = "{6C46EF7B-2C0C-48FE-8952-2E0394DE7D7F}";

    explicit InstanceMarkers(std::string folder);
    ~InstanceMarkers();
    InstanceMarkers(const InstanceMarkers&) = delete;
    InstanceMarkers& operator=(const InstanceMarkers&) = delete;

    // True when the marker is already held, by another process or already by this object. In
    // create mode (`openOnly` false) this object also takes the marker and keeps its file open
    // until ReleaseInstanceMarkers, whatever the answer. Throws MarkerError when the marker
    // cannot be made or tested: fails closed.
    bool CheckInstanceMarker(const std::string& name, bool openOnly);

    // Closes every held marker file (which releases the markers this object holds).
    void ReleaseInstanceMarkers();

    std::string MarkerPath(const std::string& name) const;
    const std::string& Folder() const { return folder_; }

    // /run/lock when it is a writable folder, else /tmp.
    static std::string DefaultFolder();

  private:
    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, int> held_;  // marker name (case-sensitive) -> open file
};

// The folder of the program's markers: what Mendrake.ini's [Services] MarkerDir names (relative
// to the program's folder unless it starts with "/"), the default folder when it names none.
std::string ProgramMarkerFolder(const IniFile& settings, const std::string& programDir);

}  // namespace mendrake
