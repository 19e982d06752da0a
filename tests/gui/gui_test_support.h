#pragma once

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "window/guarded_application.h"
#include "window/main_window.h"
#include "window/run_backend.h"

namespace mendrake::window::test {

// One application object for the whole test program, as the window program has one. The tests
// run on the offscreen platform unless a display is asked for.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "mendrake_gui_test";
        static char* argv[] = {name, nullptr};
        app_ = new GuardedApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { delete app_; }

  private:
    GuardedApplication* app_ = nullptr;
};

inline const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// A stand-in for the run machinery that the test drives step by step: each run logs "[BEGIN]",
// waits until the test lets it go on, logs the lines it was given and "[END]", and reports its
// end, exactly in the order the real runner does.
class ScriptedBackend : public RunBackend {
  public:
    explicit ScriptedBackend(RunHooks hooks) : hooks_(std::move(hooks)) {}

    void DoLog(const std::string& text) override { hooks_.showLine("[time] " + text); }

    void RunTaskInThread(const std::string& taskName) override {
        {
            std::lock_guard lock(mutex_);
            taskNames_.push_back(taskName);
            onWindowThread_.push_back(QThread::currentThread() == qApp->thread());
        }
        DoLog("[BEGIN]");
        std::vector<std::string> lines;
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return goAhead_; });
            goAhead_ = false;
            lines.swap(lines_);
        }
        for (const std::string& line : lines)
            DoLog(line);
        DoLog("[END]");
        if (failAfterEnd_)
            throw std::runtime_error("the end-of-run hook failed");
        hooks_.runFinished();
    }

    // A cancel ends the waiting run as the runner does, with its ERROR line.
    void Cancel() override {
        {
            std::lock_guard lock(mutex_);
            ++cancels_;
        }
        Release({"[[[ ERROR The run was cancelled by the user ]]]"});
    }
    int Cancels() const {
        std::lock_guard lock(mutex_);
        return cancels_;
    }
    // The run throws after "[END]" instead of reporting its end.
    void FailAfterEnd() { failAfterEnd_ = true; }

    // Lets the waiting run (or the next one) log `lines` and end.
    void Release(std::vector<std::string> lines = {}) {
        std::lock_guard lock(mutex_);
        lines_ = std::move(lines);
        goAhead_ = true;
        released_.notify_all();
    }

    std::vector<std::string> TaskNames() const {
        std::lock_guard lock(mutex_);
        return taskNames_;
    }
    std::vector<bool> OnWindowThread() const {
        std::lock_guard lock(mutex_);
        return onWindowThread_;
    }
    const RunHooks& Hooks() const { return hooks_; }

  private:
    RunHooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool goAhead_ = false;
    std::vector<std::string> lines_;
    std::vector<std::string> taskNames_;
    std::vector<bool> onWindowThread_;
    int cancels_ = 0;
    std::atomic<bool> failAfterEnd_{false};
};

// A main window over a scripted backend.
struct ScriptedWindow {
    explicit ScriptedWindow(MainWindowOptions options = {}) {
        window = std::make_unique<TfrmMain>(std::move(options), [this](RunHooks hooks) {
            auto made = std::make_unique<ScriptedBackend>(std::move(hooks));
            backend = made.get();
            return made;
        });
    }
    ~ScriptedWindow() {
        if (window->IsRunning())
            backend->Release();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->IsRunning(); }, 5000));
    }

    template <typename T>
    T* Control(const char* name) const {
        T* control = window->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    std::unique_ptr<TfrmMain> window;
    ScriptedBackend* backend = nullptr;
};

// The log's lines without their time stamps ("[time] " in the scripted backend).
inline QStringList LogTexts(const QPlainTextEdit* log, const QString& stamp = "[time] ") {
    QStringList texts;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        QString text = block.text();
        if (text.startsWith(stamp))
            text.remove(0, stamp.size());
        texts.append(text);
    }
    if (texts.size() == 1 && texts.front().isEmpty())
        texts.clear();  // an empty document
    return texts;
}

}  // namespace mendrake::window::test
