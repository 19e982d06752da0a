/*
 * Runs periodic work on threads that can be paused, woken and ended from outside. ThreadBody calls
 * RunLoop, which alternates steps (RunStep) with timed waits on an event, while controllers change
 * the flags under lock_. The end of the thread has its own state, ended_ and orphaned_ under
 * endMutex_, which also settles whether the owner or the thread frees the object. A stop sets the
 * terminated flag first and wakes the thread second, because the loops test that flag again after
 * each wait.
 */
#include "runtime/worker_thread.h"

#include <cmath>
#include <typeinfo>

#include "platform/thread_identity.h"
#include "platform/type_name.h"
#include "runtime/diagnostic_log.h"
#include "runtime/stopwatch.h"

namespace mendrake {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{20};
constexpr int kStopRounds = 75;  // of kPollInterval: 1.5 s for a worker to end by itself

std::mutex mainThreadPumpMutex;
std::function<void()> mainThreadPump;

}  // namespace

// --- WaitableEvent ---------------------------------------------------------------------------

void WaitableEvent::Set() {
    {
        std::lock_guard hold(mutex_);
        set_ = true;
    }
    signalled_.notify_all();
}

void WaitableEvent::Reset() {
    std::lock_guard hold(mutex_);
    set_ = false;
}

// The flag is tested before sleeping and after each wake-up, so an earlier Set counts and a
// spurious wake-up does not. Auto-reset clears it under the same lock, so one Set lets a single
// waiter through although all are notified.
bool WaitableEvent::WaitFor(milliseconds timeout) {
    std::unique_lock hold(mutex_);
    if (!signalled_.wait_for(hold, timeout, [&] { return set_; }))
        return false;
    if (!manualReset_)
        set_ = false;
    return true;
}

// --- Main-thread calls -------------------------------------------------------------------------

void SetMainThreadCallPump(std::function<void()> pump) {
    std::lock_guard hold(mainThreadPumpMutex);
    mainThreadPump = std::move(pump);
}

void ProcessMainThreadCalls() {
    // The pump is copied and then run without the mutex, so a queued call may itself install
    // another pump without a deadlock.
    std::function<void()> pump;
    {
        std::lock_guard hold(mainThreadPumpMutex);
        pump = mainThreadPump;
    }
    if (pump)
        pump();
}

// --- TtkWorkerThreadSimple ---------------------------------------------------------------------

TtkWorkerThreadSimple::TtkWorkerThreadSimple() : lock_(true, "TtkWorkerThreadSimple") {}

TtkWorkerThreadSimple::~TtkWorkerThreadSimple() {
    // Normally WorkerThreadDeleter has ended the thread already; never leave it running on a
    // freed object.
    if (thread_.joinable())
        EndThread();
}

// The order matters: EndThread joins first, so DestroyObjects does not meet a running step, and
// both come before delete because in the base destructor the virtual calls would no longer reach
// the derived class.
void WorkerThreadDeleter::operator()(TtkWorkerThreadSimple* worker) const {
    worker->EndThread();
    worker->DestroyObjects();
    delete worker;
}

void TtkWorkerThreadSimple::Start() {
    SimpleLockWriteGuard hold(lock_);
    if (!started_)
        StartLocked();
}

void TtkWorkerThreadSimple::StartLocked() {
    started_ = true;
    thread_ = std::thread(&TtkWorkerThreadSimple::ThreadBody, this);
}

bool TtkWorkerThreadSimple::Paused() const {
    SimpleLockReadGuard hold(lock_);
    return paused_;
}

void TtkWorkerThreadSimple::SetPaused(bool paused) {
    SimpleLockWriteGuard hold(lock_);
    paused_ = paused;
    if (started_)
        return;
    // A worker that never ran is idle already; clearing the request is what starts it.
    if (paused) {
        // No thread exists to confirm the pause, so it is confirmed here; otherwise
        // WaitForReallyPaused would keep polling.
        reallyPaused_ = true;
    } else {
        StartLocked();
    }
}

bool TtkWorkerThreadSimple::ReallyPaused() const {
    SimpleLockReadGuard hold(lock_);
    return reallyPaused_;
}

int TtkWorkerThreadSimple::SleepMS() const {
    SimpleLockReadGuard hold(lock_);
    return sleepMs_;
}

void TtkWorkerThreadSimple::SetSleepMS(int milliseconds) {
    SimpleLockWriteGuard hold(lock_);
    sleepMs_ = milliseconds;
}

int TtkWorkerThreadSimple::SleepCount() const {
    SimpleLockReadGuard hold(lock_);
    return sleepCount_;
}

void TtkWorkerThreadSimple::SetSleepCount(int count) {
    SimpleLockWriteGuard hold(lock_);
    sleepCount_ = count;
}

bool TtkWorkerThreadSimple::IsAlive() const {
    SimpleLockReadGuard hold(lock_);
    return isAlive_;
}

bool TtkWorkerThreadSimple::Ended() {
    return WaitForEnd(milliseconds(0));
}

bool TtkWorkerThreadSimple::WaitForEnd(milliseconds timeout) {
    {
        SimpleLockReadGuard hold(lock_);
        if (!started_)
            return true;
    }
    std::unique_lock hold(endMutex_);
    return endChanged_.wait_for(hold, timeout, [&] { return ended_; });
}

void TtkWorkerThreadSimple::WaitForReallyPaused(bool checkSynchronize) {
    while (!ReallyPaused()) {
        if (checkSynchronize && IsMainThread())
            ProcessMainThreadCalls();
        std::this_thread::sleep_for(kPollInterval);
    }
}

// When DoWork calls this, the exception unwinds just that step: RunStep catches and logs it, and
// the loop then leaves on Terminated().
void TtkWorkerThreadSimple::SetLastActiveEvent(const void*) {
    if (Terminated())
        throw WorkerThreadTerminated();
}

void TtkWorkerThreadSimple::WakeForStop() {
    sleepEvent_.Set();
}

void TtkWorkerThreadSimple::EndThread() {
    Terminate();
    WakeForStop();
    if (thread_.joinable())
        thread_.join();
}

// ThreadBody sets ended_ and reads orphaned_ under this same mutex, so either the owner sees the
// end and frees the object, or the thread sees orphaned_ and does. Detaching also makes thread_
// unjoinable, so the destructor, then run by the thread itself, does not try to join its own
// thread.
bool TtkWorkerThreadSimple::Orphan() {
    std::lock_guard hold(endMutex_);
    if (ended_)
        return false;
    orphaned_ = true;
    thread_.detach();
    return true;
}

void TtkWorkerThreadSimple::ThreadBody() {
    threadId_ = CurrentThreadId();
    SetCurrentThreadName(ShortTypeName(typeid(*this)));
    try {
        RunLoop();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, ShortTypeName(typeid(*this)));
    } catch (...) {
        LogToFile(ShortTypeName(typeid(*this)) + ": the worker loop ended with an unknown error");
    }
    bool freeItself = false;
    {
        std::lock_guard hold(endMutex_);
        ended_ = true;
        freeItself = orphaned_;
    }
    endChanged_.notify_all();
    if (freeItself) {
        // Nobody owns a worker that StopAndFreeWorkerThread had to leave running.
        DestroyObjects();
        delete this;
    }
}

// A failed step is timed and counted like a good one, so it uses up the limit of steps too. lock_
// is released before DoWork, which lets a controller request a pause during a long step.
void TtkWorkerThreadSimple::RunStep() {
    {
        SimpleLockWriteGuard hold(lock_);
        reallyPaused_ = false;
    }
    PerformanceCounterStart();
    try {
        DoWork();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, ShortTypeName(typeid(*this)));
    } catch (...) {
        LogToFile(ShortTypeName(typeid(*this)) + ": a step failed with an unknown error");
    }
    lastStepMs_ = PerformanceCounterElapsedMS();
    ++executions_;
}

void TtkWorkerThreadSimple::ConfirmPauseIfRequested() {
    SimpleLockWriteGuard hold(lock_);
    if (paused_ && !reallyPaused_)
        reallyPaused_ = true;
}

// The step's own time comes off the period: 500 ms after a step of 120.4 ms gives 380, while a
// step of 700 ms gives -200 and so 1. Large values are capped to fit the int result.
int TtkWorkerThreadSimple::WaitMs(long long periodMs, double elapsedMs) {
    const long long wait = periodMs - std::llround(elapsedMs);
    if (wait < 2)
        return 1;  // a step longer than the period is followed by the shortest wait
    return wait > INT32_MAX ? INT32_MAX : static_cast<int>(wait);
}

void TtkWorkerThreadSimple::BeginLoop() {
    if (runOnce_)
        executionsMax_ = 1;
    {
        SimpleLockWriteGuard hold(lock_);
        isAlive_ = true;
        if (sleepCount_ < 1)
            sleepCount_ = 1;
    }
    executions_ = 0;
}

// The flags are set whether DoAfterLoop returns or throws, but after it, so the worker still
// counts as alive during that call and a controller polling ReallyPaused is released either way.
void TtkWorkerThreadSimple::FinishLoop() {
    const auto markEnded = [this] {
        // A finished worker counts as paused.
        SimpleLockWriteGuard hold(lock_);
        isAlive_ = false;
        paused_ = true;
        reallyPaused_ = true;
    };
    try {
        DoAfterLoop();
    } catch (...) {
        markEnded();
        throw;
    }
    markEnded();
}

// With the defaults of 20 slices of 500 ms, slices 1 to 19 just wait, so the first step comes
// after about 9.5 s. A step shortens the wait of its own slice alone; an overrun is not made up
// later.
void TtkWorkerThreadSimple::RunLoop() {
    BeginLoop();
    try {
        DoBeforeLoop();
        int slice = 0;
        while (!Terminated()) {
            if (LimitReached())
                break;
            ++slice;
            double elapsedMs = 0;
            if (slice % SleepCount() == 0) {
                if (!Paused()) {
                    RunStep();
                    elapsedMs = lastStepMs_;
                }
                slice = 0;
            }
            ConfirmPauseIfRequested();
            if (Terminated() || LimitReached())
                break;
            sleepEvent_.WaitFor(milliseconds(WaitMs(SleepMS(), elapsedMs)));
        }
    } catch (...) {
        FinishLoop();
        throw;
    }
    FinishLoop();
}

// --- TtkWorkerThreadSimpleWithSleepEvent -----------------------------------------------------

void TtkWorkerThreadSimpleWithSleepEvent::SetSleepEvent() {
    SimpleLockWriteGuard hold(Lock());
    // The event keeps its signal: set during a step, it makes the next wait return at once, and
    // several calls before that wait count as one. A paused worker wakes but runs no step.
    periodEvent_.Set();
}

void TtkWorkerThreadSimpleWithSleepEvent::WakeForStop() {
    periodEvent_.Set();
    TtkWorkerThreadSimple::WakeForStop();
}

// Unlike the base loop, this one works before its first wait. The defaults make one period of 20 *
// 500 = 10000 ms, so a step of 1200 ms is followed by a wait of 8800.
void TtkWorkerThreadSimpleWithSleepEvent::RunLoop() {
    BeginLoop();
    try {
        DoBeforeLoop();
        while (!Terminated()) {
            if (LimitReached())
                break;
            double elapsedMs = 0;
            if (!Paused()) {
                RunStep();
                elapsedMs = lastStepMs_;
            }
            ConfirmPauseIfRequested();
            if (Terminated() || LimitReached())
                break;
            const long long periodMs = static_cast<long long>(SleepCount()) * SleepMS();
            periodEvent_.WaitFor(milliseconds(WaitMs(periodMs, elapsedMs)));
            ++rounds_;
        }
    } catch (...) {
        FinishLoop();
        throw;
    }
    FinishLoop();
}

// --- StopAndFreeWorkerThread -------------------------------------------------------------------

void StopAndFreeWorkerThreadImpl(WorkerThreadPtr<TtkWorkerThreadSimple> worker,
                                 bool checkSynchronize, bool waitReallyPaused) {
    if (!worker)
        return;
    worker->Terminate();
    worker->SetPaused(true);
    worker->WakeForStop();

    const auto pumpAndWait = [&] {
        if (checkSynchronize && IsMainThread())
            ProcessMainThreadCalls();
        return worker->WaitForEnd(kPollInterval);
    };
    bool ended = worker->Ended();
    // This wait has no limit of its own: it lasts until a running step is over, and the limited
    // rounds below start after it.
    if (waitReallyPaused) {
        while (!ended && !worker->ReallyPaused())
            ended = pumpAndWait();
    }
    for (int round = 0; !ended && round < kStopRounds && worker->IsAlive(); ++round) {
        ended = pumpAndWait();
    }
    if (!ended && worker->IsAlive()) {
        TerminateThreadWithLog(worker->ThreadId(),
                               static_cast<std::uint64_t>(worker->thread_.native_handle()), 0);
        // False means the thread ended after the last poll, so the normal release below still
        // applies.
        if (worker->Orphan()) {
            LogToFile(ShortTypeName(typeid(*worker)) +
                      ": the thread did not end and is left to free itself when it does");
            worker.release();
            return;
        }
    }
    worker.reset();
}

}  // namespace mendrake
