/*
 * Takes the tracer's process ID from /proc/self/status and judges the tracer by the name in its
 * comm file. Where either cannot be read, the answer is that no debugger is present.
 */
#include "platform/debugger.h"

#include <fstream>
#include <string>

namespace mendrake {
namespace {

long TracerPid() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                // "TracerPid:" is ten characters long; stol skips the blank that follows it.
                return std::stol(line.substr(10));
            } catch (const std::exception&) {
                return 0;
            }
        }
    }
    return 0;
}

bool IsDebuggerName(const std::string& name) {
    // gdb, gdbserver, lldb, lldb-server and the versioned names Debian installs (lldb-server-15).
    return name.rfind("gdb", 0) == 0 || name.rfind("lldb", 0) == 0;
}

}  // namespace

bool IsDebuggerPresent() {
    const long tracer = TracerPid();
    // The kernel reports 0 when nothing traces the process.
    if (tracer <= 0)
        return false;
    std::ifstream comm("/proc/" + std::to_string(tracer) + "/comm");
    std::string name;
    std::getline(comm, name);
    return IsDebuggerName(name);
}

}  // namespace mendrake
