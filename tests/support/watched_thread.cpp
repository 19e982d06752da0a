/*
 * Observes threads through their files under /proc/self/task, which go by kernel thread id.
 * WatchedThread publishes that id from inside the new thread and raises a flag when the body is
 * back; BlocksInsideBody puts the flag and the kernel's state together.
 */
#include "support/watched_thread.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mendrake::test {
namespace {

// A thread that has ended has no file and gives "", which ThreadSleeps answers with false and
// VoluntarySwitches with -1.
std::string TaskFile(std::uint32_t threadId, const char* name) {
    std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool ThreadSleeps(std::uint32_t threadId) {
    // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ")".
    const std::string stat = TaskFile(threadId, "stat");
    const auto close = stat.rfind(") ");
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

long VoluntarySwitches(std::uint32_t threadId) {
    std::istringstream status(TaskFile(threadId, "status"));
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view kKey = "voluntary_ctxt_switches:";
        // Compared at the start of the line, because "nonvoluntary_ctxt_switches:" contains the
        // key as well.
        if (line.starts_with(kKey))
            return std::stol(line.substr(kKey.size()));
    }
    return -1;
}

bool WaitForBlocks(std::uint32_t threadId, long times, std::chrono::milliseconds patience) {
    const long start = VoluntarySwitches(threadId);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // From a count of 5, `times` 2 waits until 7 is reached.
    while (VoluntarySwitches(threadId) < start + times) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

WatchedThread::WatchedThread(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
          threadId_ = static_cast<std::uint32_t>(::gettid());
          body();
          returned_ = true;
      }) {}

WatchedThread::~WatchedThread() {
    // Blocks until the body returns, so a test must release whatever the body waits for first.
    Join();
}

bool WatchedThread::BlocksInsideBody(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (returned_)
            return false;
        // 0 means that the thread has not stored its id yet.
        const std::uint32_t id = threadId_;
        // Asleep, and still not back: it waits inside the body.
        if (id != 0 && ThreadSleeps(id) && !returned_)
            return true;
        std::this_thread::yield();
    }
    return false;
}

void WatchedThread::Join() {
    if (thread_.joinable())
        thread_.join();
}

}  // namespace mendrake::test
