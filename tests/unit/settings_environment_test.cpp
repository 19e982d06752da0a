// The PostgreSQL client environment is cleared by the start-up alone: reading the installation
// settings, from whatever thread first does it, leaves the environment as it is. A binary of its
// own, because the start-up runs once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "install/db_server_settings.h"

namespace mendrake {
namespace {

TEST(SettingsEnvironment, OnlyTheStartUpClearsTheClientVariables) {
    setenv("PGAPPNAME", "kept", 1);
    setenv("PGSSLROOTCERT", "/kept/root.crt", 1);
    std::thread([] { GetDBSrvrConfig(false); }).join();
    GetDBSrvrConfig(true);
    ASSERT_NE(std::getenv("PGAPPNAME"), nullptr);
    EXPECT_STREQ(std::getenv("PGAPPNAME"), "kept");
    ASSERT_NE(std::getenv("PGSSLROOTCERT"), nullptr);

    InitializeDBSrvrConfig();
    EXPECT_EQ(std::getenv("PGAPPNAME"), nullptr);
    EXPECT_EQ(std::getenv("PGSSLROOTCERT"), nullptr);
}

}  // namespace
}  // namespace mendrake
