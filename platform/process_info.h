#pragma once

// What the system tells of another process on this machine.

#include <optional>
#include <string>
#include <string_view>

namespace mendrake {

// The working directory of the process `pid` when its program name (the kernel's "comm") is
// `program`; none when there is no such process here or it may not be read.
std::optional<std::string> ProcessWorkingDirectory(int pid, std::string_view program);

}  // namespace mendrake
