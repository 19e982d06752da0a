#include "dev/form_statement_thread.h"

#include <QEventLoop>
#include <QMetaObject>

namespace mendrake::dev {

FormStatementThread::FormStatementThread() : thread_([this] { Loop(); }) {}

FormStatementThread::~FormStatementThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FormStatementThread::Run(const std::function<void()>& work) {
    QEventLoop waiting;
    std::exception_ptr failure;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        job_ = Job{.work = &work, .waiting = &waiting, .failure = &failure, .done = &done};
    }
    wake_.notify_one();
    // The loop may also end for someone else's quit; the work still holds our references.
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (done)
                break;
        }
        waiting.exec();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void FormStatementThread::Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || job_.has_value(); });
        if (!job_)
            return;
        const Job job = *job_;
        job_.reset();
        lock.unlock();
        try {
            (*job.work)();
        } catch (...) {
            *job.failure = std::current_exception();
        }
        lock.lock();
        // Under the lock: the waiting loop is gone only once Run has seen `done`.
        *job.done = true;
        QMetaObject::invokeMethod(job.waiting, &QEventLoop::quit, Qt::QueuedConnection);
    }
}

}  // namespace mendrake::dev
