#include "platform/thread_identity.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/utf8.h"

namespace mendrake {
namespace {

std::atomic<std::uint32_t> g_mainThreadId{0};

// Names given with SetCurrentThreadName, by thread id. A thread's entry goes when the thread ends.
class NameRegistry {
  public:
    void Set(std::uint32_t id, std::string name) {
        std::lock_guard lock(mutex_);
        names_[id] = std::move(name);
    }
    void Remove(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        names_.erase(id);
    }
    bool Find(std::uint32_t id, std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto it = names_.find(id);
        if (it == names_.end())
            return false;
        name = it->second;
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::string> names_;
};

NameRegistry& Registry() {
    // Never destroyed: threads may still end (and unregister) while static objects go away.
    static NameRegistry* registry = new NameRegistry;
    return *registry;
}

// Removes the calling thread's name from the registry when the thread ends.
struct NameOwner {
    bool registered = false;
    ~NameOwner() {
        if (registered)
            Registry().Remove(CurrentThreadId());
    }
};
thread_local NameOwner t_nameOwner;

std::uint32_t MainThreadId() {
    const std::uint32_t marked = g_mainThreadId.load(std::memory_order_acquire);
    return marked != 0 ? marked : ProcessId();
}

}  // namespace

std::uint32_t CurrentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
    return id;
}

std::uint32_t ProcessId() {
    return static_cast<std::uint32_t>(getpid());
}

void SetCurrentThreadName(std::string name) {
    // The kernel keeps at most 15 bytes; cut at a character boundary so the name stays UTF-8.
    pthread_setname_np(pthread_self(), name.substr(0, Utf8CutBytes(name, 15)).c_str());
    Registry().Set(CurrentThreadId(), std::move(name));
    t_nameOwner.registered = true;
}

std::string ThreadName(std::uint32_t threadId) {
    std::string name;
    if (Registry().Find(threadId, name))
        return name;
    if (threadId == MainThreadId())
        return "Main";
    char text[32];
    std::snprintf(text, sizeof text, "Thread $%04X", static_cast<unsigned>(threadId));
    return text;
}

std::string CurrentThreadName() {
    return ThreadName(CurrentThreadId());
}

bool IsMainThread() {
    return CurrentThreadId() == MainThreadId();
}

void MarkCurrentThreadAsMain() {
    g_mainThreadId.store(CurrentThreadId(), std::memory_order_release);
}

}  // namespace mendrake
