// The window's check for unknown switches walks the same table as the readers: a switch that a
// reader obeys in the window is never also reported as unknown in the same run.
#include "window/window_switches.h"

#include <gtest/gtest.h>

#include "platform/program_switches.h"

namespace mendrake::window {
namespace {

TEST(WindowSwitches, TheWindowTakesExactlyTheTablesWindowSwitches) {
    for (const SwitchRow& row : SwitchTable()) {
        std::string argument = "/" + std::string(row.name);
        if (row.value == SwitchValue::Attached)
            argument += "=5";
        const bool known = UnknownWindowSwitches({argument}).empty();
        EXPECT_EQ(known, TakenBy(row.users, SwitchUsers::Window)) << argument;
    }
    // The checks before a task: the window obeys this switch, so it must not call it unknown.
    EXPECT_TRUE(UnknownWindowSwitches({"-NoPreflight", "--nopreflight"}).empty());
}

}  // namespace
}  // namespace mendrake::window
