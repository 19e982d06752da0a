#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mendrake {

// The calling thread's call stack, one frame a line ("#3 mendrake::Foo() at db/foo.cpp:42"),
// innermost first, without the frames of this function. Lines end with "\n".
std::string CurrentStackTrace();

// Frames taken without looking up any symbol (cheap enough for every throw), formatted later.
struct RawStack {
    static constexpr std::size_t kMaxFrames = 64;
    void* frames[kMaxFrames] = {};
    std::size_t count = 0;
};
// The calling thread's frames, without the innermost `skip` frames besides this function's.
void CaptureRawStack(RawStack& stack, std::size_t skip) noexcept;
// As CurrentStackTrace formats a stack.
std::string FormatRawStack(const RawStack& stack);

// The call stack of another thread of this process, taken by interrupting it with a signal.
// Empty when the thread does not answer within `timeout` (it ended, or blocks the signal).
std::string ThreadStackTrace(std::uint32_t threadId, std::chrono::milliseconds timeout);

}  // namespace mendrake
