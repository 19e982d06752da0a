#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/error.h"
#include "runtime/simple_lock.h"

namespace mendrake {

// An event to wait on with a time-out: manual-reset stays signalled until Reset, auto-reset
// wakes one wait and clears itself.
class WaitableEvent {
  public:
    explicit WaitableEvent(bool manualReset) : manualReset_(manualReset) {}
    void Set();
    void Reset();
    // True when the event was signalled, false when the time ran out.
    bool WaitFor(std::chrono::milliseconds timeout);

  private:
    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

// Thrown by SetLastActiveEvent once the worker has been told to end.
class WorkerThreadTerminated : public Error {
  public:
    WorkerThreadTerminated() : Error("Thread terminated!") {}
};

// Runs, on the main thread, the calls that worker threads queued for it. The window front end
// installs the pump of its event queue; until then (and in the headless program) there is
// nothing to run.
void SetMainThreadCallPump(std::function<void()> pump);
void ProcessMainThreadCalls();

class TtkWorkerThreadSimple;

// Disposes of a worker: ends its thread (termination, wake-up, wait), calls DestroyObjects on
// the whole object and frees it. Workers are only ever owned through WorkerThreadPtr.
struct WorkerThreadDeleter {
    void operator()(TtkWorkerThreadSimple* worker) const;
};

template <class Worker>
using WorkerThreadPtr = std::unique_ptr<Worker, WorkerThreadDeleter>;

template <class Worker, class... Args>
WorkerThreadPtr<Worker> MakeWorkerThread(Args&&... args) {
    return WorkerThreadPtr<Worker>(new Worker(std::forward<Args>(args)...));
}

// A periodic worker thread. It is created suspended; setting Paused to false (or Start) starts
// it. Every SleepCount slices of SleepMS milliseconds it runs DoWork once, until it is told to
// end or has run its limit of steps. Pausing is a handshake: the controller sets Paused and
// waits for ReallyPaused, which the worker sets once it has finished its current step.
class TtkWorkerThreadSimple {
  public:
    TtkWorkerThreadSimple(const TtkWorkerThreadSimple&) = delete;
    TtkWorkerThreadSimple& operator=(const TtkWorkerThreadSimple&) = delete;

    // Starts the suspended thread; does nothing once it has been started.
    void Start();

    bool Paused() const;
    void SetPaused(bool paused);
    bool ReallyPaused() const;
    int SleepMS() const;
    void SetSleepMS(int milliseconds);
    int SleepCount() const;
    void SetSleepCount(int count);
    bool RunOnce() const { return runOnce_; }
    void SetRunOnce(bool runOnce) { runOnce_ = runOnce; }  // before the thread starts
    TSimpleLock& Lock() { return lock_; }

    bool IsAlive() const;
    int Executions() const { return executions_; }
    bool Terminated() const { return terminated_; }
    void Terminate() { terminated_ = true; }
    // True once the thread body has returned (or was never started).
    bool Ended();
    // Waits up to `timeout` for the thread body to return; true when it has.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // The kernel id of the worker's thread, 0 before it runs.
    std::uint32_t ThreadId() const { return threadId_; }

    // Polls every 20 ms until ReallyPaused; on the main thread, with `checkSynchronize`, runs
    // the calls queued for the main thread first, so that a worker waiting on it can get idle.
    virtual void WaitForReallyPaused(bool checkSynchronize);
    // Long steps call this now and then to give up early once the worker must end.
    virtual void SetLastActiveEvent(const void* sender);

    // Wakes a sleeping worker for its end; the variant also cuts its period short.
    virtual void WakeForStop();

  protected:
    TtkWorkerThreadSimple();
    // Protected: the owner disposes of a worker through WorkerThreadDeleter, which ends the
    // thread while the whole object (and its DoWork) still exists.
    virtual ~TtkWorkerThreadSimple();

    // One step of work.
    virtual void DoWork() = 0;
    virtual void DoBeforeLoop() {}
    virtual void DoAfterLoop() {}
    // Called after the thread has ended, before the object is freed.
    virtual void DestroyObjects() {}

    // The thread body's loop; the variant replaces it.
    virtual void RunLoop();

    // Helpers of the loops.
    void RunStep();  // DoWork with the stopwatch and the count; a failure is logged
    bool LimitReached() const { return executionsMax_ > 0 && executions_ >= executionsMax_; }
    void ConfirmPauseIfRequested();
    static int WaitMs(long long periodMs, double elapsedMs);
    void BeginLoop();
    void FinishLoop();       // DoAfterLoop, then the worker counts as ended and paused
    double lastStepMs_ = 0;  // duration of the last step, read by the loop that ran it

    WaitableEvent sleepEvent_{true};  // signalled only to wake the thread for its end

  private:
    friend struct WorkerThreadDeleter;
    friend void StopAndFreeWorkerThreadImpl(
        std::unique_ptr<TtkWorkerThreadSimple, WorkerThreadDeleter> worker, bool checkSynchronize,
        bool waitReallyPaused);

    void ThreadBody();
    void StartLocked();
    void EndThread();  // terminate, wake, join
    // Leaves a thread that could not be stopped to free its object itself when it ends.
    // False when it has ended meanwhile and can be freed at once.
    bool Orphan();

    mutable TSimpleLock lock_;
    bool isAlive_ = false;
    int sleepMs_ = 500;
    int sleepCount_ = 20;
    bool paused_ = false;
    bool reallyPaused_ = false;
    bool runOnce_ = false;
    std::atomic<int> executions_ = 0;
    int executionsMax_ = 0;

    std::atomic<bool> terminated_ = false;
    std::atomic<std::uint32_t> threadId_ = 0;
    bool started_ = false;  // guarded by lock_
    std::thread thread_;

    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool ended_ = false;
    bool orphaned_ = false;
};

// The variant whose loop sleeps a whole period at once on its own event, which SetSleepEvent
// signals to start the next step at once. The engine's garbage collector is one.
class TtkWorkerThreadSimpleWithSleepEvent : public TtkWorkerThreadSimple {
  public:
    void SetSleepEvent();
    void WakeForStop() override;
    // The periods the loop has gone through, paused or not: a test waits for two more to know
    // that a paused worker has really had its turns and let them pass.
    std::uint64_t Rounds() const { return rounds_.load(); }

  protected:
    TtkWorkerThreadSimpleWithSleepEvent() = default;
    void RunLoop() override;

  private:
    WaitableEvent periodEvent_{false};
    std::atomic<std::uint64_t> rounds_ = 0;
};

// Ends a worker and frees it: asks it to end and pause, waits (optionally) until it is really
// paused, then up to 75 rounds of 20 ms for it to end. A thread that still runs after that has
// its call stack logged and, since a single thread cannot be killed safely here, is left to free
// itself when it finally ends. A null worker is ignored; `worker` is null afterwards.
void StopAndFreeWorkerThreadImpl(WorkerThreadPtr<TtkWorkerThreadSimple> worker,
                                 bool checkSynchronize, bool waitReallyPaused);

template <class Worker>
void StopAndFreeWorkerThread(WorkerThreadPtr<Worker>& worker, bool checkSynchronize,
                             bool waitReallyPaused) {
    StopAndFreeWorkerThreadImpl(WorkerThreadPtr<TtkWorkerThreadSimple>(std::move(worker)),
                                checkSynchronize, waitReallyPaused);
}

}  // namespace mendrake
