#include "platform/process_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mendrake {
namespace {

std::string FirstLine(const std::string& path) {
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

// Field 22 of /proc/PID/stat; 0 when the process is gone. The program name in parentheses may
// hold blanks and parentheses itself, so the fields are counted from the last ")".
long long StartTicks(int pid) {
    const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // After ")": state is field 3, so start time is the 20th word.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    long long ticks = 0;
    return fields >> ticks ? ticks : 0;
}

std::string AccountName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

ProcessIdentity ThisProcess() {
    const int pid = static_cast<int>(::getpid());
    return {.pid = pid,
            .startTicks = StartTicks(pid),
            .bootId = FirstLine("/proc/sys/kernel/random/boot_id")};
}

bool IsStillRunning(const ProcessIdentity& process) {
    if (process.pid <= 0 || process.bootId != FirstLine("/proc/sys/kernel/random/boot_id"))
        return false;
    const long long ticks = StartTicks(process.pid);
    return ticks != 0 && ticks == process.startTicks;
}

std::string RunningUserDescription() {
    const uid_t uid = ::getuid();
    std::string who = AccountName(uid);
    const char* sudoUser = std::getenv("SUDO_USER");
    if (uid == 0 && sudoUser != nullptr && *sudoUser != '\0' && who != sudoUser)
        who += std::string(" (sudo by ") + sudoUser + ")";
    return who;
}

}  // namespace mendrake
