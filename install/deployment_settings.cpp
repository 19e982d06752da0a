#include "install/deployment_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/ini_file.h"
#include "platform/program_path.h"

namespace mendrake {
namespace {

constexpr const char* kCipherPassphraseKey = "CipherPassphrase";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

struct LoadedIni {
    IniFile ini;
    mode_t mode = 0;
};

// Reads the file through one descriptor, so the permissions checked are those of the text read.
// A missing file reads as empty.
LoadedIni LoadIni(const std::string& path) {
    LoadedIni loaded;
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return loaded;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0)
        return loaded;
    loaded.mode = info.st_mode;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    loaded.ini = IniFile::Parse(text);
    return loaded;
}

std::string OctalMode(mode_t mode) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

}  // namespace

DeploymentSettings::DeploymentSettings() : DeploymentSettings(ProgramDir()) {}

DeploymentSettings::DeploymentSettings(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    iniPath_ = std::move(folder) + kFileName;
}

std::string DeploymentSettings::CipherPassphrase() const {
    return Read(kCipherPassphraseKey, "MENDRAKE_CIPHER_PASSPHRASE");
}

std::string DeploymentSettings::EncryptedDBPassword() const {
    return Read("EncryptedDBPassword", "MENDRAKE_ENCRYPTED_DB_PASSWORD");
}

std::string DeploymentSettings::ServerConfigKeySuffix() const {
    return Read("ServerConfigKeySuffix", "MENDRAKE_SERVER_CONFIG_KEY_SUFFIX");
}

std::string DeploymentSettings::Read(const char* key, const char* environmentVariable) const {
    if (const char* value = std::getenv(environmentVariable); value != nullptr && *value != '\0') {
        return value;
    }
    const LoadedIni loaded = LoadIni(iniPath_);
    const bool holdsPassphrase = !loaded.ini.ReadString(kSection, kCipherPassphraseKey, "").empty();
    if (holdsPassphrase && (loaded.mode & (S_IRGRP | S_IROTH)) != 0) {
        throw DeploymentSettingsError("Permissions " + OctalMode(loaded.mode) + " for '" +
                                      iniPath_ +
                                      "' are too open: the file holds the cipher passphrase and "
                                      "must not be readable by group or others (chmod 600)");
    }
    std::string value = loaded.ini.ReadString(kSection, key, "");
    if (value.empty()) {
        throw DeploymentSettingsError(std::string("The deployment setting ") + key +
                                      " is missing: set " + key + " in section [" + kSection +
                                      "] of " + iniPath_ + " or the environment variable " +
                                      environmentVariable);
    }
    return value;
}

}  // namespace mendrake
