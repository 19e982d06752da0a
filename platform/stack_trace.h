#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mendrake {

// The calling thread's call stack, one frame a line ("#3 mendrake::Foo() at db/foo.cpp:42"),
// innermost first, without the frames of this function. Lines end with "\n".
std::string CurrentStackTrace();

// The call stack of another thread of this process, taken by interrupting it with a signal.
// Empty when the thread does not answer within `timeout` (it ended, or blocks the signal).
std::string ThreadStackTrace(std::uint32_t threadId, std::chrono::milliseconds timeout);

}  // namespace mendrake
