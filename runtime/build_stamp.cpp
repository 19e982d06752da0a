#include "runtime/build_stamp.h"

#include <ctime>

#include "build_info.h"

// Defined by the stamp object that each program's link step compiles; a weak reference, so a
// program without one still links.
extern "C" const long long mendrake_link_epoch_seconds __attribute__((weak));

namespace mendrake {

long long BuildEpochSeconds() {
    return &mendrake_link_epoch_seconds != nullptr ? mendrake_link_epoch_seconds : 0;
}

std::string BuildTimeUtcText() {
    const std::time_t when = static_cast<std::time_t>(BuildEpochSeconds());
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::string VersionAndBuildText() {
    return std::string(build_info::kVersionText) + ", built " + BuildTimeUtcText() + " UTC";
}

}  // namespace mendrake
