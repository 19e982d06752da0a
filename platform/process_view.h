#pragma once

// Files as a process on this machine sees them. A process in another mount namespace (a
// container) has a root and links of its own: a path it names, read here as it stands, may lead
// to another file system. Everything goes through /proc/PID, which only the process's owner or
// root may read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mendrake {

// The text of the file `name` in the working directory of process `pid`, when its program name
// (the kernel's "comm") is `program` and the file is a regular one of at most `maxBytes`; a link
// is not followed. None otherwise.
std::optional<std::string> ProcessDirectoryFileText(int pid, std::string_view program,
                                                    std::string_view name, std::size_t maxBytes);

// The id the process `pid` has in its own (innermost) PID namespace, and the same for its
// parent: what the process itself would write down as its PID.
std::optional<int> OwnNamespacePid(int pid);
std::optional<int> ParentOwnNamespacePid(int pid);

// The absolute `path` as the process `pid` sees it, links followed within its root: the
// resolved path as the process names it, and where this program reaches the same file
// ("/proc/PID/root/…"). None when the process or a part of the path cannot be read.
struct PathInProcess {
    std::string asSeen;
    std::string fromHere;
};
std::optional<PathInProcess> ResolveInProcessRoot(int pid, std::string_view path);

}  // namespace mendrake
