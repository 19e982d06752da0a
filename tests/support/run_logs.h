#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace mendrake::test {

// The window lines of a successful DBVacuum run with the whole service step (the suite's service
// stopped, the database service restarted), without their date and time. The second line is
// followed by the build text of the program that ran.
inline constexpr std::array<std::string_view, 15> kVacuumRunLog = {
    "[BEGIN]",
    "Build: ",
    "Skyfold service status = ssRunning",
    "Stopping Skyfold service...",
    "Stopping Skyfold service... OK",
    "Stopping database service...",
    "Starting database service...",
    "Starting database service... OK",
    "Connecting to database...",
    "Connecting to database... OK",
    "[DBVacuum - BEGIN]",
    "SQL: VACUUM",
    "Affected rows: 0",
    "[DBVacuum - END]",
    "[END]",
};

// kVacuumRunLog with the build text in its place.
inline std::vector<std::string> VacuumRunLog(const std::string& buildDateText) {
    std::vector<std::string> lines(kVacuumRunLog.begin(), kVacuumRunLog.end());
    lines[1] += buildDateText;
    return lines;
}

}  // namespace mendrake::test
