#pragma once

#include <string>

#include "support/test_installation.h"

namespace mendrake::test {

// The settings files of a throwaway installation whose database is the dedicated cluster (or
// another server a test names by its port).

// TkDBSrvr.ini: the database service "TkDBSrvr" with its server on `port`, the suite's database
// "sf_zovir".
std::string TkDBSrvrIniText(int port);

// The "[Service TkDBSrvr]" section of Mendrake.ini that makes the cluster the installation's
// database service, really stopped and started.
std::string DatabaseServiceSection(const DedicatedCluster& cluster);

// Lines of Mendrake.ini's [Deployment] section. The two are apart because a test may write a
// passphrase other than the one the password was encrypted with.
std::string CipherPassphraseLine(const std::string& passphrase);
std::string EncryptedDBPasswordLine(const std::string& password, const std::string& passphrase);
// Both lines: `password` encrypted with `passphrase`, as a deployment that works has them.
std::string DeploymentLines(const std::string& passphrase, const std::string& password);

// Makes `installation` one that runs against the cluster: the cluster running, a copy of
// `programPath` (its path in the installation is returned), "Skyfold.exe", TkDBSrvr.ini for the
// cluster's port, the suite's service as a running stand-in, and Mendrake.ini with the
// deployment lines for `passphrase` and the cluster as the database service.
std::string InstallAroundCluster(TestInstallation& installation, StandInServices& services,
                                 const DedicatedCluster& cluster, const std::string& programPath,
                                 const std::string& passphrase);

}  // namespace mendrake::test
