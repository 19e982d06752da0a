#pragma once

#include <cstdint>
#include <string>

namespace mendrake {

// The kernel's id of the calling thread (gettid) and of the process (getpid).
std::uint32_t CurrentThreadId();
std::uint32_t ProcessId();

// Display names for log lines and diagnostics. A thread without a name of its own is "Main" when
// it is the main thread and "Thread $1A2B" (its id in hexadecimal) otherwise.
void SetCurrentThreadName(std::string name);  // also the kernel's name, cut to 15 bytes
std::string CurrentThreadName();
std::string ThreadName(std::uint32_t threadId);  // of any live thread of this process

// The main thread is the one that called SetProcessArguments, or else the process's first thread.
bool IsMainThread();
void MarkCurrentThreadAsMain();

}  // namespace mendrake
