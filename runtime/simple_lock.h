#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace mendrake {

// A reader/writer lock that the holding thread may re-enter: nested reads, nested writes and
// reads inside its own write. Writers are preferred: once a writer waits, threads that do not
// already read wait behind it, so a steady stream of readers cannot starve it.
// A thread that holds only a read lock and asks for the write lock would wait for itself; that
// is a programming error and throws std::logic_error instead of hanging.
class ReentrantSharedMutex {
  public:
    ReentrantSharedMutex() = default;
    ReentrantSharedMutex(const ReentrantSharedMutex&) = delete;
    ReentrantSharedMutex& operator=(const ReentrantSharedMutex&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

  private:
    bool IsWriter(std::thread::id thread) const { return writeDepth_ > 0 && writer_ == thread; }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id writer_;
    int writeDepth_ = 0;
    int waitingWriters_ = 0;
    std::unordered_map<std::thread::id, int> readDepths_;  // per reading thread
};

// The database layer's lock: a plain re-entrant mutex, or (chosen at creation) the re-entrant
// reader/writer lock above. On the mutex, the read operations take it exclusively.
class TSimpleLock {
  public:
    // `debugLockObjName` and `skipTraces` are accepted for the callers' sake and not used.
    explicit TSimpleLock(bool readerWriter, std::string_view debugLockObjName = {},
                         bool skipTraces = false);
    TSimpleLock(const TSimpleLock&) = delete;
    TSimpleLock& operator=(const TSimpleLock&) = delete;

    bool IsReaderWriter() const { return rw_; }

    // Exclusive: the write lock of a reader/writer lock.
    void Lock();
    void UnLock();
    void Enter() { Lock(); }
    void Leave() { UnLock(); }
    void LockWriteBegin() { Lock(); }
    void LockWriteEnd() { UnLock(); }

    // Shared on a reader/writer lock, exclusive on a mutex.
    void LockReadBegin();
    void LockReadEnd();

    // On a mutex: tries at once and then every 5 ms, and gives up rather than try again after
    // more than `timeoutMs` (0 tries once, 10 and 12 try three times). On a reader/writer lock:
    // waits for the write lock without limit and returns true.
    bool TryLock(int timeoutMs);

  private:
    std::recursive_mutex internalCS_;
    ReentrantSharedMutex internalRWCS_;
    const bool rw_;
};

// Scoped holds of a TSimpleLock.
class SimpleLockWriteGuard {
  public:
    explicit SimpleLockWriteGuard(TSimpleLock& lock) : lock_(lock) { lock_.LockWriteBegin(); }
    ~SimpleLockWriteGuard() { lock_.LockWriteEnd(); }
    SimpleLockWriteGuard(const SimpleLockWriteGuard&) = delete;
    SimpleLockWriteGuard& operator=(const SimpleLockWriteGuard&) = delete;

  private:
    TSimpleLock& lock_;
};

class SimpleLockReadGuard {
  public:
    explicit SimpleLockReadGuard(TSimpleLock& lock) : lock_(lock) { lock_.LockReadBegin(); }
    ~SimpleLockReadGuard() { lock_.LockReadEnd(); }
    SimpleLockReadGuard(const SimpleLockReadGuard&) = delete;
    SimpleLockReadGuard& operator=(const SimpleLockReadGuard&) = delete;

  private:
    TSimpleLock& lock_;
};

}  // namespace mendrake
