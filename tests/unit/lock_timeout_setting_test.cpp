#include "install/lock_timeout_setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mendrake {
namespace {

using ::testing::HasSubstr;

// The setting in Mendrake.ini and the switch on the command line: seconds, absent or 0 waits,
// the switch wins over the setting, anything but a whole number of seconds is refused with a
// message that names where the value came from.
TEST(LockTimeoutSetting, ReadsTheSettingAndTheSwitchAndRefusesWrongValues) {
    const struct {
        const char* ini;
        std::vector<std::string> arguments;
        int seconds;          // when taken
        const char* refusal;  // part of the message when refused
    } cases[] = {
        {"", {"DBVacuum"}, 0, nullptr},
        {"[Run]\nLockTimeout=\n", {}, 0, nullptr},
        {"[Run]\nLockTimeout=0\n", {}, 0, nullptr},
        {"[Run]\nLockTimeout=30\n", {}, 30, nullptr},
        {"[run]\nlocktimeout = 7\n", {}, 7, nullptr},
        {"[Other]\nLockTimeout=5\n", {}, 0, nullptr},
        {"", {"DBVacuum", "-LockTimeout=2"}, 2, nullptr},
        {"", {"/locktimeout=3"}, 3, nullptr},
        {"", {"-LockTimeout=0"}, 0, nullptr},
        {"[Run]\nLockTimeout=30\n", {"-LockTimeout=2"}, 2, nullptr},
        {"[Run]\nLockTimeout=30\n", {"-LockTimeout=0"}, 0, nullptr},
        {"", {"-LockTimeout=5", "-LockTimeout=9"}, 9, nullptr},
        {"", {"-LockTimeout=2000000"}, 2000000, nullptr},
        // a wrong setting does not matter when the switch overrides it
        {"[Run]\nLockTimeout=soon\n", {"-LockTimeout=4"}, 4, nullptr},
        // other switches that start alike are not this one
        {"", {"-LockTimeoutX=abc", "-LockTimeouts"}, 0, nullptr},

        {"[Run]\nLockTimeout=soon\n", {}, 0, "LockTimeout=soon in section [Run] of Mendrake.ini"},
        {"[Run]\nLockTimeout=-1\n", {}, 0, "LockTimeout=-1 in section [Run]"},
        {"[Run]\nLockTimeout=2.5\n", {}, 0, "LockTimeout=2.5 in section [Run]"},
        {"[Run]\nLockTimeout=0x10\n", {}, 0, "LockTimeout=0x10 in section [Run]"},
        {"", {"-LockTimeout=abc"}, 0, "The switch -LockTimeout=abc"},
        {"", {"-LockTimeout=-3"}, 0, "The switch -LockTimeout=-3"},
        {"", {"-LockTimeout=2s"}, 0, "The switch -LockTimeout=2s"},
        {"", {"-LockTimeout= 2"}, 0, "The switch -LockTimeout= 2"},
        {"", {"-LockTimeout="}, 0, "The switch -LockTimeout="},
        {"", {"-LockTimeout=2000001"}, 0, "The switch -LockTimeout=2000001"},
        {"", {"-LockTimeout=99999999999"}, 0, "The switch -LockTimeout=99999999999"},
        {"", {"-LockTimeout"}, 0, "needs a number of seconds: -LockTimeout=N"},
        {"[Run]\nLockTimeout=5\n", {"-LockTimeout=x"}, 0, "The switch -LockTimeout=x"},
    };
    for (const auto& c : cases) {
        const IniFile ini = IniFile::Parse(c.ini);
        const std::string label =
            std::string(c.ini) + " | " + (c.arguments.empty() ? "" : c.arguments.back());
        if (c.refusal == nullptr) {
            EXPECT_EQ(ResolveLockTimeout(ini, ParseProgramOptions(c.arguments, SwitchUsers::Both)),
                      std::chrono::seconds(c.seconds))
                << label;
            continue;
        }
        try {
            ResolveLockTimeout(ini, ParseProgramOptions(c.arguments, SwitchUsers::Both));
            ADD_FAILURE() << label << ": taken";
        } catch (const LockTimeoutSettingError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.refusal)) << label;
        }
    }
}

}  // namespace
}  // namespace mendrake
