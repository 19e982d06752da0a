#pragma once

// The checks on the database before a task's first statement: "[Run] PreflightChecks=on|off",
// "[Run] PreflightSpaceMargin" (MiB a table rewrite must leave free on each file system it
// writes, for WAL and the rest of the server; 64 when absent), "[Run] PreflightSnapshotAge"
// (seconds a session's snapshot may be old before it is reported; 60 when absent), and the
// switch "-NoPreflight", which turns the checks off for one run.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/ini_file.h"
#include "platform/program_switches.h"

namespace mendrake {

class PreflightSettingError : public Error {
  public:
    using Error::Error;
};

struct PreflightSettings {
    bool enabled = true;
    std::uint64_t spaceMarginBytes = 64ULL << 20;
    std::chrono::seconds snapshotAge{60};
};

// The settings from Mendrake.ini and the program's switches. Throws PreflightSettingError,
// naming the setting, for a value that is not "on" or "off", or not a whole number (MiB up to
// 1048576, seconds up to 2000000); an empty value counts as absent.
PreflightSettings ResolvePreflightSettings(const IniFile& settings, const ProgramOptions& options);

// The same for this program: Mendrake.ini beside it and its command line.
PreflightSettings ProgramPreflightSettings();

}  // namespace mendrake
