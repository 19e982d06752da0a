/*
 * Builds the settings texts that tie a throwaway installation to a database cluster, and puts such
 * an installation together. The small functions each return a piece of ini text without touching
 * the disk; InstallAroundCluster joins them and hands them to the installation to write. Tests can
 * also combine the pieces themselves.
 */
#include "support/cluster_installation.h"

#include "install/stored_secret_cipher.h"

namespace mendrake::test {

std::string TkDBSrvrIniText(int port) {
    return "[ServerPG]\nService Name=TkDBSrvr\nServer Port=" + std::to_string(port) +
           "\n\n[ServerSF]\nDatabase Name=sf_zovir\n";
}

// The three commands come from the cluster, so controlling this service acts on the real server.
std::string DatabaseServiceSection(const DedicatedCluster& cluster) {
    return "[Service TkDBSrvr]\nStart=" + cluster.ServiceCommand("start") +
           "\nStop=" + cluster.ServiceCommand("stop") +
           "\nStatus=" + cluster.ServiceCommand("status") + "\n";
}

std::string CipherPassphraseLine(const std::string& passphrase) {
    return "CipherPassphrase=" + passphrase + "\n";
}

std::string EncryptedDBPasswordLine(const std::string& password, const std::string& passphrase) {
    return "EncryptedDBPassword=" + EncryptString(password, passphrase, "") + "\n";
}

// Both parameters are strings, and EncryptedDBPasswordLine takes them in the opposite order, so a
// swap would still compile.
std::string DeploymentLines(const std::string& passphrase, const std::string& password) {
    return CipherPassphraseLine(passphrase) + EncryptedDBPasswordLine(password, passphrase);
}

std::string InstallAroundCluster(TestInstallation& installation, StandInServices& services,
                                 const DedicatedCluster& cluster, const std::string& programPath,
                                 const std::string& passphrase) {
    // Comes first, so that the server is up before anything is written for it.
    cluster.EnsureRunning();
    const std::string program = installation.AddProgram(programPath);
    installation.AddSkyfoldExe();
    installation.WriteTkDBSrvrIni(TkDBSrvrIniText(cluster.Port()));
    services.Add("TalvekSkyfold", "running");
    installation.WriteMendrakeIni(DeploymentLines(passphrase, cluster.Password()),
                                  services.IniSections() + DatabaseServiceSection(cluster));
    return program;
}

}  // namespace mendrake::test
