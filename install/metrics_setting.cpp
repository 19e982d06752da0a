/*
 * Finds where the run metrics go: a relative path is appended directly to the program folder,
 * which must therefore end with "/".
 */
#include "install/metrics_setting.h"

#include "install/program_settings.h"
#include "platform/ascii.h"
#include "platform/program_path.h"

namespace mendrake {

std::string ResolveMetricsFile(const IniFile& settings, const std::string& programDir) {
    const std::string path(ascii::Trim(settings.ReadString("Run", "MetricsFile", "")));
    // Testing for empty first keeps front() off an empty string.
    if (path.empty() || path.front() == '/')
        return path;
    return programDir + path;
}

std::string ProgramMetricsFile() {
    return ResolveMetricsFile(ProgramSettings(), ProgramDir());
}

}  // namespace mendrake
