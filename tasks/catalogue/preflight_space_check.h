#pragma once

// The reading of the figures for the free-space check before a table rewrite (the rules are in
// preflight_space_rules.h). The file systems are measured as the server sees them: through
// /proc/PID/root of the session's own server process, in a data directory whose postmaster.pid
// names the connected server's port and postmaster. When that cannot be confirmed the check
// says it could not be made; it never passes for a disk it did not measure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/preflight_setting.h"
#include "tasks/catalogue/preflight_rules.h"

namespace mendrake {

class TDB_Engine_Session_Base;

// Adds the findings and, for each file system a rewrite writes to, its figure.
void CheckRewriteSpace(TDB_Engine_Session_Base& session, std::string_view task,
                       const PreflightScope& scope, const PreflightSettings& settings,
                       PreflightReport& report);

// The free bytes of the file system of the server's data directory, measured as the check above
// measures them; none, with the reason, when the directory cannot be confirmed or measured.
std::optional<std::uint64_t> DataDirectoryFreeBytes(TDB_Engine_Session_Base& session,
                                                    std::string& reason);

}  // namespace mendrake
