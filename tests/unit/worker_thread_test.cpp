/*
 * Runs worker threads through their life: start, step, pause, failure, wake-up and stop.
 * ProbeWorker puts the same step into both worker classes, and test and worker share a Probe: the
 * test sets its flags and opens its gate, and the step writes back counts and states. The flags
 * are plain bools read on the worker's thread, so they have to be set before the worker starts.
 * Progress is awaited through events or WaitUntil instead of fixed sleeps, because thread timing
 * varies.
 */
#include "runtime/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/diagnostic_log.h"
#include "support/sanitizer.h"
#include "support/watched_thread.h"

namespace mendrake {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 10s;  // only reached when something is broken (or sanitizers run)

// What a test worker does and what the test sees; it outlives the worker.
struct Probe {
    std::atomic<int> steps = 0;
    std::atomic<bool> inStep = false;
    std::atomic<bool> destroyed = false;
    std::atomic<bool> sawTerminated = false;
    WaitableEvent stepEntered{false};
    WaitableEvent gate{true};  // a step that blocks waits for this
    bool blockInStep = false;
    bool throwInStep = false;
    bool pollTermination = false;
    // Taken when the probe is made, so firstStepAfter also includes the time the test needs to set
    // up and start the worker.
    Clock::time_point started = Clock::now();
    std::atomic<Clock::duration> firstStepAfter{};
};

// The base class is a parameter so that both kinds of worker run the identical step. WaitMs is
// made public here for the test that calls it directly.
template <class Base>
class ProbeWorker : public Base {
  public:
    explicit ProbeWorker(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
    using Base::WaitMs;

  protected:
    // A step is counted after any blocking or polling but before it throws: a blocked step is not
    // in steps yet, while a failing one is.
    void DoWork() override {
        if (probe_->steps == 0)
            probe_->firstStepAfter = Clock::now() - probe_->started;
        probe_->inStep = true;
        probe_->stepEntered.Set();
        // The time limit lets the step end by itself if a test fails before it opens the gate.
        if (probe_->blockInStep)
            probe_->gate.WaitFor(10s);
        // Plays a long step that reports in about every millisecond. Once the worker is told to
        // end, SetLastActiveEvent throws, which breaks the loop; caught here, it lets the step
        // finish and be counted.
        if (probe_->pollTermination) {
            try {
                while (!probe_->gate.WaitFor(1ms))
                    this->SetLastActiveEvent(this);
            } catch (const WorkerThreadTerminated& e) {
                probe_->sawTerminated = std::string(e.what()) == "Thread terminated!";
            }
        }
        ++probe_->steps;
        probe_->inStep = false;
        if (probe_->throwInStep)
            throw std::runtime_error("step failed on purpose");
    }
    void DestroyObjects() override { probe_->destroyed = true; }

  private:
    // Shared, because a worker left to free itself still writes here after the test's pointer to
    // it is null.
    std::shared_ptr<Probe> probe_;
};

using PlainWorker = ProbeWorker<TtkWorkerThreadSimple>;
using EventWorker = ProbeWorker<TtkWorkerThreadSimpleWithSleepEvent>;

// The period is sleepMs times sleepCount, so 500 and 20 give 10 s. The worker comes back not yet
// started, which leaves room for further settings such as SetRunOnce.
template <class Worker>
WorkerThreadPtr<Worker> MakeFastWorker(const std::shared_ptr<Probe>& probe, int sleepMs,
                                       int sleepCount) {
    auto worker = MakeWorkerThread<Worker>(probe);
    worker->SetSleepMS(sleepMs);
    worker->SetSleepCount(sleepCount);
    return worker;
}

// Checks the condition before the deadline, so one that turns true during the last sleep still
// counts as met.
bool WaitUntil(const auto& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Pausing a worker that was not started needs no handshake, as there is no thread to answer.
// Freeing it still calls DestroyObjects although no step ever ran.
TEST(TtkWorkerThreadSimple, IsCreatedSuspendedAndPausingItMarksItIdle) {
    auto probe = std::make_shared<Probe>();
    const int threads = test::ThreadCount();
    auto worker = MakeFastWorker<PlainWorker>(probe, 1, 1);
    EXPECT_FALSE(worker->ReallyPaused());
    worker->SetPaused(true);
    EXPECT_TRUE(worker->ReallyPaused());
    // No thread was made, so none can run a step later.
    EXPECT_EQ(test::ThreadCount(), threads);
    EXPECT_FALSE(worker->IsAlive());
    EXPECT_EQ(probe->steps, 0);
    worker.reset();
    EXPECT_TRUE(probe->destroyed);
}

// The plain worker waits before its first step: with 3 slices of 10 ms the step comes after two of
// them, hence the lower bound of 20 ms.
TEST(TtkWorkerThreadSimple, RunOnceRunsOneStepAfterTheFirstPeriodAndEnds) {
    auto probe = std::make_shared<Probe>();
    auto worker = MakeFastWorker<PlainWorker>(probe, 10, 3);
    worker->SetRunOnce(true);
    worker->SetPaused(false);  // starts it
    ASSERT_TRUE(worker->WaitForEnd(kPatience));
    EXPECT_EQ(probe->steps, 1);
    EXPECT_GE(probe->firstStepAfter.load(), 20ms) << "the step comes after SleepCount - 1 slices";
    EXPECT_FALSE(worker->IsAlive());
    EXPECT_TRUE(worker->Paused()) << "a finished worker counts as paused";
    EXPECT_TRUE(worker->ReallyPaused());
}

// Unlike the plain worker, this one runs its step first and would wait afterwards.
TEST(TtkWorkerThreadSimpleWithSleepEvent, RunOnceRunsOneStepAtOnceAndEnds) {
    auto probe = std::make_shared<Probe>();
    auto worker = MakeFastWorker<EventWorker>(probe, 500, 20);  // a 10 s period
    worker->SetRunOnce(true);
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(kPatience));
    EXPECT_EQ(probe->steps, 1);
    EXPECT_TRUE(worker->ReallyPaused());
}

TEST(TtkWorkerThreadSimple, SleepCountBelowOneIsRaisedToOne) {
    for (int count : {0, -5}) {
        auto probe = std::make_shared<Probe>();
        auto worker = MakeFastWorker<PlainWorker>(probe, 1, count);
        worker->Start();
        ASSERT_TRUE(WaitUntil([&] { return probe->steps >= 2; }));
        EXPECT_EQ(worker->SleepCount(), 1);
    }
}

// The step's time is rounded to whole milliseconds before it is subtracted: 100.4 becomes 100 and
// leaves 400, 100.5 becomes 101 and leaves 399. A step longer than the period, or a period of 0,
// gives 1, and a result too large for an int is held at INT32_MAX.
TEST(TtkWorkerThreadSimple, WaitAfterAStepIsThePeriodLessTheStepButAtLeast1ms) {
    struct Case {
        long long periodMs;
        double elapsedMs;
        int waitMs;
    };
    const Case cases[] = {
        {500, 0, 500},   {500, 100.4, 400}, {500, 100.5, 399}, {500, 498.4, 2},
        {500, 498.6, 1}, {500, 3000, 1},    {0, 0, 1},         {10'000'000'000, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlainWorker::WaitMs(c.periodMs, c.elapsedMs), c.waitMs)
            << c.periodMs << " ms period, step of " << c.elapsedMs << " ms";
    }
}

TEST(TtkWorkerThreadSimple, PauseHandshakeWaitsForTheCurrentStep) {
    auto probe = std::make_shared<Probe>();
    probe->blockInStep = true;
    auto worker = MakeFastWorker<PlainWorker>(probe, 1, 1);
    worker->Start();
    // The pause has to arrive during a step; before one, there would be nothing for the handshake
    // to wait for.
    ASSERT_TRUE(probe->stepEntered.WaitFor(kPatience));

    worker->SetPaused(true);
    test::WatchedThread waiting([&] { worker->WaitForReallyPaused(false); });
    EXPECT_TRUE(waiting.BlocksInsideBody()) << "the step still runs";
    EXPECT_FALSE(worker->ReallyPaused());

    // Opened once for the whole test: the steps after the resume wait at this gate too and have to
    // get through.
    probe->gate.Set();  // the long step ends
    waiting.Join();
    EXPECT_TRUE(worker->ReallyPaused());
    EXPECT_FALSE(probe->inStep);
    const int stepsWhenPaused = probe->steps;
    // Its loop goes round a few times, each a wait of one slice, without a step.
    ASSERT_TRUE(test::WaitForBlocks(worker->ThreadId(), 5));
    EXPECT_EQ(probe->steps, stepsWhenPaused) << "a paused worker runs no step";
    EXPECT_TRUE(worker->IsAlive());

    worker->SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return probe->steps > stepsWhenPaused; }));
    EXPECT_FALSE(worker->ReallyPaused());
}

TEST(TtkWorkerThreadSimple, FailingStepIsLoggedAndTheLoopGoesOn) {
    auto probe = std::make_shared<Probe>();
    probe->throwInStep = true;
    auto worker = MakeFastWorker<PlainWorker>(probe, 1, 1);
    worker->Start();
    // Steps are counted before they throw, so a third one proves that the loop survived two
    // failures.
    EXPECT_TRUE(WaitUntil([&] { return probe->steps >= 3; }));
    EXPECT_TRUE(worker->IsAlive());
    worker.reset();

    // The exception's class and message, in this test process's own diagnostic log.
    ASSERT_TRUE(FlushLogFile(5, 50));
    std::ifstream in(DiagnosticLog::Program().FilePath(), std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(log.find("std::runtime_error: step failed on purpose"), std::string::npos) << log;
}

// With a period of 60 s and a patience of 10 s, the second step can only come from the event.
TEST(TtkWorkerThreadSimpleWithSleepEvent, SetSleepEventStartsTheNextStepAtOnce) {
    auto probe = std::make_shared<Probe>();
    auto worker = MakeFastWorker<EventWorker>(probe, 1000, 60);  // a one-minute period
    worker->Start();
    ASSERT_TRUE(WaitUntil([&] { return probe->steps == 1 && worker->IsAlive(); }));
    worker->SetSleepEvent();
    EXPECT_TRUE(WaitUntil([&] { return probe->steps == 2; }));
}

TEST(StopAndFreeWorkerThread, EndsSleepingWorkersAtOnceAndFreesThem) {
    for (bool waitReallyPaused : {false, true}) {
        auto plainProbe = std::make_shared<Probe>();
        auto eventProbe = std::make_shared<Probe>();
        auto plain = MakeWorkerThread<PlainWorker>(plainProbe);  // 500 ms slices by default
        auto withEvent = MakeWorkerThread<EventWorker>(eventProbe);
        withEvent->Start();
        plain->Start();
        ASSERT_TRUE(WaitUntil([&] { return withEvent->IsAlive() && plain->IsAlive(); }));

        // The limit of one second covers both stops together; under a sanitizer the threads run
        // too slowly for it to mean anything.
        const auto start = Clock::now();
        StopAndFreeWorkerThread(plain, false, waitReallyPaused);
        StopAndFreeWorkerThread(withEvent, false, waitReallyPaused);
        if (!test::kUnderSanitizer) {
            EXPECT_LT(Clock::now() - start, 1000ms) << "woken, not waited out";
        }
        EXPECT_EQ(plain, nullptr);
        EXPECT_EQ(withEvent, nullptr);
        EXPECT_TRUE(plainProbe->destroyed);
        EXPECT_TRUE(eventProbe->destroyed);
    }
    WorkerThreadPtr<PlainWorker> none;
    StopAndFreeWorkerThread(none, true, true);  // a missing worker is ignored
}

// The gate stays shut here, so the exception from SetLastActiveEvent is the step's only way out.
TEST(StopAndFreeWorkerThread, LongStepGivesUpThroughSetLastActiveEvent) {
    auto probe = std::make_shared<Probe>();
    probe->pollTermination = true;
    auto worker = MakeFastWorker<PlainWorker>(probe, 1, 1);
    worker->Start();
    ASSERT_TRUE(probe->stepEntered.WaitFor(kPatience));
    StopAndFreeWorkerThread(worker, false, true);
    EXPECT_TRUE(probe->sawTerminated);
    EXPECT_TRUE(probe->destroyed);
}

// Giving up clears the caller's pointer but must not free the object while its thread is inside a
// step. When the gate opens, the step finishes, and the worker then destroys itself without
// starting another, so steps stays at 1.
TEST(StopAndFreeWorkerThread, WorkerThatDoesNotEndIsLeftToFreeItself) {
    auto probe = std::make_shared<Probe>();
    probe->blockInStep = true;
    auto worker = MakeFastWorker<PlainWorker>(probe, 1, 1);
    worker->Start();
    ASSERT_TRUE(probe->stepEntered.WaitFor(kPatience));

    StopAndFreeWorkerThread(worker, false, false);  // 1.5 s of patience, then gives up
    EXPECT_EQ(worker, nullptr);
    EXPECT_FALSE(probe->destroyed) << "its thread still runs on it";

    probe->gate.Set();
    EXPECT_TRUE(WaitUntil([&] { return probe->destroyed.load(); }));
    EXPECT_EQ(probe->steps, 1);
}

}  // namespace
}  // namespace mendrake
