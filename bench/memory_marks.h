#pragma once

// Peak memory of a benchmark, from the kernel's own accounting of this process.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace mendrake::bench {

// A "Vm...:" figure of /proc/self/status in KiB (0 when missing).
inline long ReadStatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    }
    return 0;
}

// Resets the kernel's peak-RSS mark so each benchmark measures its own peak; the current RSS.
inline long ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return ReadStatusKiB("VmRSS:");
}

}  // namespace mendrake::bench
