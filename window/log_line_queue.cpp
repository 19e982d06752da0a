/*
 * Gathers lines from other threads under a mutex and appends them on the window thread, where
 * alone the text widget may be touched.
 */
#include "window/log_line_queue.h"

#include <QPlainTextEdit>
#include <QThread>

namespace mendrake::window {

LogLineQueue::LogLineQueue(QPlainTextEdit* log) : QObject(log), log_(log) {}

void LogLineQueue::Push(QString line) {
    if (QThread::currentThread() == thread()) {
        // Lines queued earlier go first, which keeps the order. The flush already requested then
        // finds nothing and appends nothing.
        Flush();
        log_->appendPlainText(line);
        return;
    }
    bool firstWaiting = false;
    {
        std::lock_guard lock(mutex_);
        firstWaiting = pending_.isEmpty();
        pending_.append(std::move(line));
    }
    // One flush request covers every line that joins the queue before it runs.
    if (firstWaiting)
        QMetaObject::invokeMethod(this, &LogLineQueue::Flush, Qt::QueuedConnection);
}

void LogLineQueue::Flush() {
    QStringList lines;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: threads that push need not wait for the layout.
        lines.swap(pending_);
    }
    if (!lines.isEmpty())
        log_->appendPlainText(lines.join(QChar('\n')));
}

}  // namespace mendrake::window
