/*
 * Looks at another process through its /proc/PID folder: its name, working directory, ids and
 * root. The id lookups take text from status and stat and share one parser for the NSpid line. The
 * path resolver follows links itself, part by part, because the kernel would take an absolute link
 * from this program's root. A failed read gives an empty optional.
 */
#include "platform/process_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace mendrake {
namespace {

std::string ProcFolder(int pid) {
    return "/proc/" + std::to_string(pid);
}

// The last number of the "NSpid:" line of /proc/PID/status: the id in the innermost namespace.
std::optional<int> LastNamespacePid(int pid) {
    std::ifstream status(ProcFolder(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("NSpid:", 0) != 0)
            continue;
        // "NSpid: 4242 17" leaves 17 in last; a line without numbers gives none.
        std::istringstream ids(line.substr(6));
        int id = 0;
        std::optional<int> last;
        while (ids >> id)
            last = id;
        return last;
    }
    return std::nullopt;
}

std::vector<std::string> PathParts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "/a//b/" gives "a" and "b": empty parts are dropped. After the last part start is size + 1,
    // which ends the loop.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> ProcessDirectoryFileText(int pid, std::string_view program,
                                                    std::string_view name, std::size_t maxBytes) {
    std::string comm;
    if (!std::getline(std::ifstream(ProcFolder(pid) + "/comm"), comm) || comm != program)
        return std::nullopt;
    const std::string path = ProcFolder(pid) + "/cwd/" + std::string(name);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is checked on
    // the descriptor, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::size_t>(status.st_size) <= maxBytes) {
        // The extra byte reveals a file that grew after fstat: with maxBytes 100, a read of 101
        // bytes gives none.
        std::string buffer(maxBytes + 1, '\0');
        const ssize_t read = ::read(fd, buffer.data(), buffer.size());
        if (read >= 0 && static_cast<std::size_t>(read) <= maxBytes) {
            buffer.resize(static_cast<std::size_t>(read));
            text = std::move(buffer);
        }
    }
    ::close(fd);
    return text;
}

std::optional<int> OwnNamespacePid(int pid) {
    return LastNamespacePid(pid);
}

std::optional<int> ParentOwnNamespacePid(int pid) {
    std::string stat;
    std::getline(std::ifstream(ProcFolder(pid) + "/stat"), stat);
    // The program name in parentheses may hold blanks: the fields are counted from the last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // "812 (a b) S 640" gives state S and parent 640; a parent of 0 gives none.
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (!(fields >> state >> parent) || parent <= 0)
        return std::nullopt;
    return LastNamespacePid(parent);
}

std::optional<PathInProcess> ResolveInProcessRoot(int pid, std::string_view path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    const std::string root = ProcFolder(pid) + "/root";
    std::vector<std::string> pending = PathParts(path);
    // Reversed, so that the next part to walk is at the back and a link's parts can be pushed on
    // top.
    std::reverse(pending.begin(), pending.end());
    std::string resolved;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            // "/a/b" becomes "/a" and "/a" becomes empty; at the root ".." stays at the root.
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        const std::string candidate = resolved + "/" + part;
        struct stat status {};
        // The parts in resolved are known not to be links, so lstat cannot be led out of the
        // process's root.
        if (::lstat((root + candidate).c_str(), &status) != 0)
            return std::nullopt;
        if (!S_ISLNK(status.st_mode)) {
            resolved = candidate;
            continue;
        }
        // The kernel's own limit on links in one path.
        if (++links > 40)
            return std::nullopt;
        std::string target(PATH_MAX, '\0');
        const ssize_t length =
            ::readlink((root + candidate).c_str(), target.data(), target.size() - 1);
        if (length <= 0)
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        // A relative target goes on from the folder holding the link, since resolved does not yet
        // include the link's own name.
        if (target.front() == '/')
            resolved.clear();
        std::vector<std::string> targetParts = PathParts(target);
        pending.insert(pending.end(), targetParts.rbegin(), targetParts.rend());
    }
    if (resolved.empty())
        resolved = "/";
    return PathInProcess{resolved, root + (resolved == "/" ? "" : resolved)};
}

}  // namespace mendrake
