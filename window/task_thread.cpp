#include "window/task_thread.h"

#include <exception>

#include "app/crash_reporter.h"
#include "runtime/diagnostic_log.h"

namespace mendrake::window {

TTaskThread::TTaskThread(std::function<void()> proc) : FProc(std::move(proc)) {
    setObjectName("TaskThread");
    start();
}

TTaskThread::~TTaskThread() {
    wait();
}

void TTaskThread::run() {
    // The run body catches its own failures; this is the last guard, so that nothing escapes a
    // thread and ends the program.
    try {
        FProc();
    } catch (const std::exception& e) {
        LogExceptionToFile(e);
    } catch (...) {
        LogWithStackToFile("Task thread ended by " + DescribeCurrentException());
    }
}

}  // namespace mendrake::window
