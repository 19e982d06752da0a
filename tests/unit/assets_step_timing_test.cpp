#include <gtest/gtest.h>

#include "tasks/assets/fa_user_sessions.h"

namespace mendrake {
namespace {

// A slow step of the sessions pass: fixed point with two decimals, in the locale's separator.
TEST(SessionsStepTiming, MillisecondsWithTwoDecimalsAndTheGivenSeparator) {
    const struct {
        const char* step;
        double ms;
        char point;
        const char* message;
    } cases[] = {
        {"Saving Values to database", 123.456, '.', "\"Saving Values to database\" took 123.46ms"},
        {"Saving Values to database", 123.456, ',', "\"Saving Values to database\" took 123,46ms"},
        {"Parsing json Sessions from str (\"V\")", 100.0, ',',
         "\"Parsing json Sessions from str (\"V\")\" took 100,00ms"},
        {"Converting Json to str", 1234567.891, '.',
         "\"Converting Json to str\" took 1234567.89ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StepTookMessage(c.step, c.ms, c.point), c.message) << c.ms;
}

}  // namespace
}  // namespace mendrake
