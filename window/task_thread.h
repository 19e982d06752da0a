#pragma once

#include <QThread>
#include <functional>

namespace mendrake::window {

// The thread of one run. It starts as soon as it is created and runs its procedure once; its
// owner frees it, which waits for the thread's end.
class TTaskThread : public QThread {
    Q_OBJECT
  public:
    explicit TTaskThread(std::function<void()> proc);
    ~TTaskThread() override;

  protected:
    void run() override;  // Execute

  private:
    std::function<void()> FProc;
};

}  // namespace mendrake::window
