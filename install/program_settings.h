#pragma once

#include <string>

namespace mendrake {

class IniFile;

// The path of Mendrake.ini, the program's own settings beside the program.
std::string ProgramSettingsPath();

// Mendrake.ini as it was at the first call (a missing file reads as empty).
const IniFile& ProgramSettings();

}  // namespace mendrake
