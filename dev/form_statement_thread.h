#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QEventLoop;

namespace mendrake::dev {

// The thread the developer form's statements run on: one for the form's whole life, so they all
// share one session (the engine keeps a session per thread) and a transaction the developer
// opened with free SQL spans clicks and edits. The window thread waits for each piece of work in
// an event loop of its own, so the window answers (and a Cancel can be clicked) meanwhile.
class FormStatementThread {
  public:
    FormStatementThread();
    ~FormStatementThread();  // waits for the thread, which is idle whenever Run is not under way
    FormStatementThread(const FormStatementThread&) = delete;
    FormStatementThread& operator=(const FormStatementThread&) = delete;

    // Runs `work` on the thread and returns once it is over, rethrowing what it threw. Called on
    // the window thread, one piece at a time.
    void Run(const std::function<void()>& work);

  private:
    struct Job {
        const std::function<void()>* work = nullptr;
        QEventLoop* waiting = nullptr;
        std::exception_ptr* failure = nullptr;
        bool* done = nullptr;
    };
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> job_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mendrake::dev
