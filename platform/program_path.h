#pragma once

#include <string>

namespace mendrake {

// The running program's file, resolved through symbolic links (so an installation holds copies
// or hard links of the binaries, never links to them).
const std::string& ProgramFilePath();

// The folder of the running program, ending with "/".
const std::string& ProgramDir();

// The program file's name without its folder ("mendrake-cli").
std::string ProgramFileName();

}  // namespace mendrake
