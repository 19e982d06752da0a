#pragma once

// How long a statement of a run may wait for a lock: "[Run] LockTimeout" in Mendrake.ini,
// overridden by the switch "-LockTimeout=N". Seconds; absent or 0 waits as long as it takes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/ini_file.h"
#include "platform/program_switches.h"

namespace mendrake {

class LockTimeoutSettingError : public Error {
  public:
    using Error::Error;
};

// The largest value taken: the server counts lock_timeout in milliseconds in a 32-bit integer.
inline constexpr int kMaxLockTimeoutSeconds = 2000000;

// The timeout from the settings and the program's switches (the last "-LockTimeout=" among them
// wins over the setting; an empty setting counts as absent). Throws LockTimeoutSettingError,
// naming the setting or the switch, for a value that is not a whole number of seconds from 0 to
// kMaxLockTimeoutSeconds, and for the switch without "=N".
std::chrono::seconds ResolveLockTimeout(const IniFile& settings, const ProgramOptions& options);

// The same for this program: Mendrake.ini beside it and its command line.
std::chrono::seconds ProgramLockTimeout();

}  // namespace mendrake
