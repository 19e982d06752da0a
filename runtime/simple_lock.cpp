/*
 * Implements a re-entrant reader/writer lock on one mutex and one condition variable, and a
 * wrapper that sends each call either to it or to a recursive mutex. The mutex guards only the
 * bookkeeping and is held briefly; ownership lives in the writer's id and depth and in a
 * per-thread read count. Waiting threads sleep until a release empties one of these.
 */
#include "runtime/simple_lock.h"

#include <chrono>
#include <stdexcept>

namespace mendrake {

void ReentrantSharedMutex::lock() {
    std::unique_lock hold(mutex_);
    const auto me = std::this_thread::get_id();
    if (IsWriter(me)) {
        ++writeDepth_;
        return;
    }
    // Tested after the writer case, so a writer that also reads may still nest writes.
    if (readDepths_.contains(me)) {
        throw std::logic_error("DEV: a thread holding a read lock asked for the write lock");
    }
    // Counted before the wait, because a non-zero count is what holds new readers back in
    // lock_shared.
    ++waitingWriters_;
    changed_.wait(hold, [&] { return writeDepth_ == 0 && readDepths_.empty(); });
    --waitingWriters_;
    writer_ = me;
    writeDepth_ = 1;
}

void ReentrantSharedMutex::unlock() {
    std::lock_guard hold(mutex_);
    if (!IsWriter(std::this_thread::get_id())) {
        throw std::logic_error("DEV: write lock released by a thread that does not hold it");
    }
    if (--writeDepth_ == 0) {
        writer_ = {};
        // Readers and writers sleep on the same condition, so all are woken and each tests its own
        // predicate again.
        changed_.notify_all();
    }
}

void ReentrantSharedMutex::lock_shared() {
    std::unique_lock hold(mutex_);
    const auto me = std::this_thread::get_id();
    if (auto it = readDepths_.find(me); it != readDepths_.end()) {
        ++it->second;  // nested read: never waits, even behind a waiting writer
        return;
    }
    // The writer's own read skips the wait, which could not end while it holds the write lock.
    if (!IsWriter(me)) {
        changed_.wait(hold, [&] { return writeDepth_ == 0 && waitingWriters_ == 0; });
    }
    readDepths_.emplace(me, 1);
}

void ReentrantSharedMutex::unlock_shared() {
    std::lock_guard hold(mutex_);
    auto it = readDepths_.find(std::this_thread::get_id());
    if (it == readDepths_.end()) {
        throw std::logic_error("DEV: read lock released by a thread that does not hold it");
    }
    if (--it->second == 0) {
        readDepths_.erase(it);
        if (readDepths_.empty())
            changed_.notify_all();
    }
}

TSimpleLock::TSimpleLock(bool readerWriter, std::string_view, bool) : rw_(readerWriter) {}

void TSimpleLock::Lock() {
    if (rw_) {
        internalRWCS_.lock();
    } else {
        internalCS_.lock();
    }
}

void TSimpleLock::UnLock() {
    if (rw_) {
        internalRWCS_.unlock();
    } else {
        internalCS_.unlock();
    }
}

void TSimpleLock::LockReadBegin() {
    if (rw_) {
        internalRWCS_.lock_shared();
    } else {
        internalCS_.lock();
    }
}

void TSimpleLock::LockReadEnd() {
    if (rw_) {
        internalRWCS_.unlock_shared();
    } else {
        internalCS_.unlock();
    }
}

bool TSimpleLock::TryLock(int timeoutMs) {
    if (rw_) {
        internalRWCS_.lock();
        return true;
    }
    constexpr int kRetryMs = 5;
    for (int waitedMs = 0;;) {
        if (internalCS_.try_lock())
            return true;
        // Counts the sleeps, not the time really passed: a timeout of 7 tries at 0 and 5 ms, then
        // 10 > 7 gives up.
        waitedMs += kRetryMs;
        if (waitedMs > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

}  // namespace mendrake
