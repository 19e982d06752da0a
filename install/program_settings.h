#pragma once

#include <sys/types.h>

#include <string>

#include "platform/ini_file.h"

namespace mendrake {

// Mendrake.ini as read through one descriptor, so the permissions checked are those of the text
// read: the settings, and the file's mode (0 when the file is missing, which reads as empty).
struct ProgramSettingsFile {
    IniFile ini;
    mode_t mode = 0;
};

// The one reader of Mendrake.ini, wherever it lies.
ProgramSettingsFile ReadProgramSettingsFile(const std::string& path);

// The path of Mendrake.ini, the program's own settings beside the program.
std::string ProgramSettingsPath();

// Mendrake.ini beside the program as it was at the first call.
const IniFile& ProgramSettings();

}  // namespace mendrake
