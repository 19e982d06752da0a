#pragma once

#include <QObject>
#include <QStringList>
#include <mutex>

class QPlainTextEdit;

namespace mendrake::window {

// Carries log lines from any thread to the window's log, first in, first out. Lines that arrive
// while the window thread is busy wait here and go into the log together in one append, so a
// task that logs thousands of lines costs the window one layout per event-loop turn, not one
// per line.
class LogLineQueue : public QObject {
    Q_OBJECT
  public:
    // Lives on the thread of `log`, which also owns it.
    explicit LogLineQueue(QPlainTextEdit* log);

    // Any thread. On the window thread the line goes in at once, behind the lines still queued.
    void Push(QString line);
    // Window thread: moves every queued line into the log.
    void Flush();

  private:
    QPlainTextEdit* log_;
    std::mutex mutex_;
    QStringList pending_;
};

}  // namespace mendrake::window
