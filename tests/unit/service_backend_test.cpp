// Which service backend Mendrake.ini chooses: systemd unless [Services] Backend says "command",
// in any letter case; any other name is refused with a message that names it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ini_file.h"
#include "services/service_manager.h"
#include "services/service_manager_command.h"
#include "services/service_manager_systemd.h"

namespace mendrake {
namespace {

// Names the expected class in the table, as a type cannot be stored there.
enum class Backend { kSystemd, kCommand };

// A missing section, a missing key and an empty value all choose systemd. Section and key names
// ignore case just as the value does.
TEST(ServiceBackend, ChosenByTheServicesSection) {
    const struct {
        const char* ini;
        Backend backend;
    } cases[] = {
        {"", Backend::kSystemd},
        {"[Services]\nMarkerDir=/run/lock\n", Backend::kSystemd},
        {"[Services]\nBackend=\n", Backend::kSystemd},
        {"[Services]\nBackend=systemd\n", Backend::kSystemd},
        {"[Services]\nBackend=SystemD\n", Backend::kSystemd},
        {"[Services]\nBackend=command\n", Backend::kCommand},
        {"[Services]\nBackend=Command\n", Backend::kCommand},
        {"[services]\nbackend=COMMAND\n", Backend::kCommand},
    };
    for (const auto& c : cases) {
        const auto manager = CreateServiceManager(IniFile::Parse(c.ini), "/tmp/");
        if (c.backend == Backend::kSystemd) {
            // The cast gives null when the manager is of another class, so this checks the type
            // really created.
            EXPECT_NE(dynamic_cast<SystemdServiceManager*>(manager.get()), nullptr) << c.ini;
        } else {
            EXPECT_NE(dynamic_cast<CommandServiceManager*>(manager.get()), nullptr) << c.ini;
        }
    }
}

// The names are near misses: "commands" must not pass for "command", nor "system d" for "systemd".
TEST(ServiceBackend, AnUnknownNameIsRefusedByName) {
    for (const char* name : {"upstart", "commands", "system d"}) {
        try {
            CreateServiceManager(IniFile::Parse(std::string("[Services]\nBackend=") + name + "\n"),
                                 "/tmp/");
            // Reached when nothing was thrown; without it an accepted name would pass unnoticed.
            ADD_FAILURE() << "accepted: " << name;
        } catch (const std::runtime_error& e) {
            // The quotes are part of the match, so the message must show the name exactly as it
            // was written.
            EXPECT_THAT(e.what(),
                        ::testing::AllOf(::testing::HasSubstr("Mendrake.ini"),
                                         ::testing::HasSubstr(std::string("\"") + name + "\""),
                                         ::testing::HasSubstr("Backend")));
        }
    }
}

}  // namespace
}  // namespace mendrake
