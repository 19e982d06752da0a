/*
 * Supplies the deployment's secrets, each from its environment variable or else from the INI file.
 * The three public getters differ only in the names they pass to Read, which holds the order of
 * sources, the permission check and the errors. An object keeps just the path of the file, not the
 * values.
 */
#include "install/deployment_settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "install/program_settings.h"
#include "platform/program_path.h"

namespace mendrake {
namespace {

// Shared by the getter and the permission check in Read, so both look for the same key.
constexpr const char* kCipherPassphraseKey = "CipherPassphrase";

std::string OctalMode(mode_t mode) {
    char buffer[8];
    // The mask drops the file type bits: mode 0100644 is shown as "0644".
    std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
    return buffer;
}

}  // namespace

DeploymentSettings::DeploymentSettings() : DeploymentSettings(ProgramDir()) {}

DeploymentSettings::DeploymentSettings(std::string folder) {
    // An empty folder gets no slash, which leaves the file name relative to the current folder
    // instead of the root.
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
    // A non-empty variable ends the search here, before the file is read or its mode examined.
    if (const char* value = std::getenv(environmentVariable); value != nullptr && *value != '\0') {
        return value;
    }
    const ProgramSettingsFile loaded = ReadProgramSettingsFile(iniPath_);
    const bool holdsPassphrase = !loaded.ini.ReadString(kSection, kCipherPassphraseKey, "").empty();
    // Mode 0640 or 0604 is refused, 0600 is accepted. The check comes before the lookup, so a file
    // that is too open is reported even when the wanted key is missing from it.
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
