#pragma once

#include <string>

namespace mendrake {

// The moment the running program was linked, in seconds since 1970 UTC (0 for a program linked
// without a stamp).
long long BuildEpochSeconds();

// The same moment as "yyyy-mm-dd hh:nn:ss" UTC.
std::string BuildTimeUtcText();

// The version and that moment: "1.2.3.4, built yyyy-mm-dd hh:nn:ss UTC".
std::string VersionAndBuildText();

}  // namespace mendrake
