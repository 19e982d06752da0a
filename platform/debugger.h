#pragma once

namespace mendrake {

// True while a debugger (gdb, lldb) traces this process. Other tracers, such as strace, do not
// count: they must not change what the program does.
bool IsDebuggerPresent();

}  // namespace mendrake
