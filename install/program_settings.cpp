#include "install/program_settings.h"

#include "platform/ini_file.h"
#include "platform/program_path.h"

namespace mendrake {

std::string ProgramSettingsPath() {
    return ProgramDir() + "Mendrake.ini";
}

const IniFile& ProgramSettings() {
    static const IniFile settings = IniFile::Load(ProgramSettingsPath());
    return settings;
}

}  // namespace mendrake
