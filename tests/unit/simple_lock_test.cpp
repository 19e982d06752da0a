#include "runtime/simple_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/sanitizer.h"
#include "support/watched_thread.h"

namespace mendrake {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs `take` then `release` on another thread and reports when `take` has returned.
class OtherThread {
  public:
    template <class Take, class Release>
    OtherThread(Take take, Release release)
        : thread_([this, take, release] {
              take();
              acquired_ = true;
              release();
          }) {}
    bool Acquired() const { return acquired_; }
    // Seen asleep inside `take`, not through it: it waits for the lock.
    bool Waits() { return thread_.BlocksInsideBody() && !acquired_; }
    void Join() { thread_.Join(); }

  private:
    std::atomic<bool> acquired_ = false;
    test::WatchedThread thread_;
};

TEST(TSimpleLock, ReaderWriterNestsReadsAndReadsInsideWriteOnTheHoldingThread) {
    TSimpleLock lock(true, "test");
    lock.LockWriteBegin();
    lock.LockReadBegin();  // read inside own write
    lock.LockReadBegin();  // nested read
    lock.Lock();           // nested write inside the reads of the writer
    lock.UnLock();
    lock.LockReadEnd();
    lock.LockReadEnd();
    lock.LockWriteEnd();

    // Fully released: another thread can write.
    auto other = std::async(std::launch::async, [&] {
        SimpleLockWriteGuard hold(lock);
        return true;
    });
    EXPECT_TRUE(other.get());
}

TEST(TSimpleLock, ReadersOfOtherThreadsShareAndExcludeWriters) {
    TSimpleLock lock(true);
    lock.LockReadBegin();
    {
        // A second reader gets in at once.
        auto reader = std::async(std::launch::async, [&] {
            SimpleLockReadGuard hold(lock);
            return true;
        });
        EXPECT_TRUE(reader.get());
    }
    OtherThread writer([&] { lock.LockWriteBegin(); }, [&] { lock.LockWriteEnd(); });
    EXPECT_TRUE(writer.Waits());

    // While the writer waits, the holder's own nested read does not wait behind it...
    lock.LockReadBegin();
    lock.LockReadEnd();
    // ...but a new reader does (writers are not starved).
    OtherThread lateReader([&] { lock.LockReadBegin(); }, [&] { lock.LockReadEnd(); });
    EXPECT_TRUE(lateReader.Waits());

    lock.LockReadEnd();
    writer.Join();
    lateReader.Join();
    EXPECT_TRUE(writer.Acquired());
    EXPECT_TRUE(lateReader.Acquired());
}

// A lock taken one way on this thread keeps another thread that asks for it another way waiting
// until it is given back.
TEST(TSimpleLock, BlockingBetweenThreads) {
    enum Way { kRead, kWrite };
    const struct {
        const char* what;
        bool readerWriter;
        Way held;
        Way asked;
    } cases[] = {
        {"a writer keeps out a reader", true, kWrite, kRead},
        {"a writer keeps out a writer", true, kWrite, kWrite},
        {"a reader keeps out a writer", true, kRead, kWrite},
        {"a mutex's reads are exclusive", false, kRead, kRead},
        {"a mutex keeps out a writer", false, kWrite, kWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSimpleLock lock(c.readerWriter);
        const auto take = [&lock](Way way) {
            way == kRead ? lock.LockReadBegin() : lock.LockWriteBegin();
        };
        const auto give = [&lock](Way way) {
            way == kRead ? lock.LockReadEnd() : lock.LockWriteEnd();
        };
        take(c.held);
        OtherThread other([&] { take(c.asked); }, [&] { give(c.asked); });
        EXPECT_TRUE(other.Waits());
        give(c.held);
        other.Join();
        EXPECT_TRUE(other.Acquired());
    }
}

TEST(TSimpleLock, WriteRequestedWhileOnlyReadingIsAProgrammingError) {
    TSimpleLock lock(true);
    SimpleLockReadGuard hold(lock);
    EXPECT_THROW(lock.Lock(), std::logic_error);  // would otherwise wait for itself forever
}

TEST(TSimpleLock, MutexIsReentrantInsideItsOwnRead) {
    TSimpleLock lock(false);
    lock.LockReadBegin();
    lock.Lock();  // re-entrant on the holding thread
    lock.UnLock();
    lock.LockReadEnd();
    auto other = std::async(std::launch::async, [&] {
        SimpleLockWriteGuard hold(lock);
        return true;
    });
    EXPECT_TRUE(other.get());  // fully released
}

// Holds `lock` on another thread until Release.
class Holder {
  public:
    explicit Holder(TSimpleLock& lock)
        : thread_([&] {
              lock.Lock();
              held_.set_value();
              release_.get_future().wait();
              lock.UnLock();
          }) {
        held_.get_future().wait();
    }
    ~Holder() { Release(); }
    void Release() {
        if (!released_.exchange(true))
            release_.set_value();
    }

  private:
    std::promise<void> held_;
    std::promise<void> release_;
    std::atomic<bool> released_ = false;
    std::jthread thread_;
};

TEST(TSimpleLock, TryLockOnAMutexRetriesEvery5msWithinTheTimeOut) {
    TSimpleLock lock(false);
    Holder holder(lock);

    auto start = Clock::now();
    EXPECT_FALSE(lock.TryLock(0));
    if (!test::kUnderSanitizer) {
        EXPECT_LT(Clock::now() - start, 5ms) << "a time-out of 0 tries once and does not sleep";
    }

    start = Clock::now();
    EXPECT_FALSE(lock.TryLock(10));
    EXPECT_GE(Clock::now() - start, 10ms) << "three tries, 5 ms apart";

    start = Clock::now();
    EXPECT_FALSE(lock.TryLock(12));
    EXPECT_GE(Clock::now() - start, 10ms);

    // Released between two tries: the next try gets it.
    auto waiter = std::async(std::launch::async, [&] {
        const bool got = lock.TryLock(200);
        if (got)
            lock.UnLock();
        return got;
    });
    std::this_thread::sleep_for(10ms);
    holder.Release();
    EXPECT_TRUE(waiter.get());
}

TEST(TSimpleLock, TryLockOnAFreeOrOwnMutexSucceedsAtOnce) {
    TSimpleLock lock(false);
    ASSERT_TRUE(lock.TryLock(0));
    EXPECT_TRUE(lock.TryLock(0));  // re-entrant
    lock.UnLock();
    lock.UnLock();
}

TEST(TSimpleLock, TryLockOnAReaderWriterLockWaitsWithoutLimit) {
    TSimpleLock lock(true);
    Holder holder(lock);
    std::atomic<bool> got = false;
    test::WatchedThread waiter([&] {
        got = lock.TryLock(0);
        lock.UnLock();
    });
    EXPECT_TRUE(waiter.BlocksInsideBody());
    holder.Release();
    waiter.Join();
    EXPECT_TRUE(got);
}

}  // namespace
}  // namespace mendrake
