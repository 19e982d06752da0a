#pragma once

// What the system tells of processes on this machine.

#include <string>

namespace mendrake {

// A process as it can be told apart from any later one: a process id is reused, its start time
// since boot is not within one boot, and the boot's id changes with every boot.
struct ProcessIdentity {
    int pid = 0;
    long long startTicks = 0;  // field 22 of /proc/PID/stat
    std::string bootId;        // /proc/sys/kernel/random/boot_id
};

ProcessIdentity ThisProcess();
// Whether that process still runs: the same boot, and the id held by a process started at the
// same tick. A process of another boot never does.
bool IsStillRunning(const ProcessIdentity& process);

// Who runs this program, for a record of what was done: the account of the real user id, and
// under sudo the account that asked for it ("root (sudo by alice)").
std::string RunningUserDescription();

}  // namespace mendrake
