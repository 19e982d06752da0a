/*
 * Reads Mendrake.ini through one open descriptor and keeps the parsed settings for the life of the
 * process. A file that cannot be opened or examined gives empty settings and mode 0 instead of an
 * error.
 */
#include "install/program_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/no_follow_file.h"
#include "platform/program_path.h"

namespace mendrake {

ProgramSettingsFile ReadProgramSettingsFile(const std::string& path) {
    ProgramSettingsFile file;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return file;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return file;
    file.mode = info.st_mode;
    file.ini = IniFile::Parse(ReadAll(fd));
    return file;
}

std::string ProgramSettingsPath() {
    return ProgramDir() + "Mendrake.ini";
}

const IniFile& ProgramSettings() {
    // Initialised once, even when several threads arrive together; later edits to the file go
    // unnoticed until the program restarts.
    static const IniFile settings = ReadProgramSettingsFile(ProgramSettingsPath()).ini;
    return settings;
}

}  // namespace mendrake
