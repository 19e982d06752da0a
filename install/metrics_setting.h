#pragma once

// "[Run] MetricsFile=PATH" in Mendrake.ini: where each run ends by writing the run metrics for
// node_exporter's textfile collector. A path that does not start with "/" is taken below the
// program folder, as the other configured paths are.

#include <string>

#include "platform/ini_file.h"

namespace mendrake {

// The absolute path, or empty when the setting is absent or empty (no metrics file).
std::string ResolveMetricsFile(const IniFile& settings, const std::string& programDir);

// The same for this program: Mendrake.ini beside it.
std::string ProgramMetricsFile();

}  // namespace mendrake
