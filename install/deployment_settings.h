#pragma once

#include <stdexcept>
#include <string>

#include "platform/error.h"

namespace mendrake {

// Raised when a deployment setting is missing or its file may not be used. The message names the
// setting or the file, never a value.
class DeploymentSettingsError : public Error {
  public:
    using Error::Error;
};

// The secrets that the deployment supplies: section [Deployment] of Mendrake.ini beside the
// program, each overridden by its environment variable when that is set and not empty.
//
// The file is read when a value is needed, not before, so a missing setting fails the first use
// that needs it. A file that holds the cipher passphrase must not be readable by group or others;
// such a file is refused (as ssh refuses a private key) whichever setting is asked for.
class DeploymentSettings {
  public:
    // Mendrake.ini in the program's folder.
    DeploymentSettings();
    // Mendrake.ini in the given folder (tests use a temporary one).
    explicit DeploymentSettings(std::string folder);

    std::string CipherPassphrase() const;
    std::string EncryptedDBPassword() const;
    std::string ServerConfigKeySuffix() const;

    const std::string& IniPath() const { return iniPath_; }

    static constexpr const char* kFileName = "Mendrake.ini";
    static constexpr const char* kSection = "Deployment";

  private:
    std::string Read(const char* key, const char* environmentVariable) const;

    std::string iniPath_;
};

}  // namespace mendrake
