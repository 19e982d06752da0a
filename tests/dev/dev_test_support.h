#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/engine_config.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::dev::test {

// The application as the program's window has it: an exception that leaves an event handler
// reaches the general error handling, here kept for the test to read, and the program goes on.
class GeneralErrorHandlingApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            escaped_.push_back(e.what());
            return false;
        }
    }
    // The messages of the exceptions that reached it, oldest first; taking them empties the list.
    std::vector<std::string> TakeEscaped() { return std::exchange(escaped_, {}); }

  private:
    std::vector<std::string> escaped_;
};

inline GeneralErrorHandlingApplication& App() {
    return *static_cast<GeneralErrorHandlingApplication*>(QCoreApplication::instance());
}

// One application object for the test program, on the offscreen platform unless a display is
// asked for.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "mendrake_dev_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<GeneralErrorHandlingApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        // A dialog that no test answers would block the test program for ever: after a while
        // it fails the test and is closed instead.
        watchdog_ = std::make_unique<QTimer>();
        QObject::connect(watchdog_.get(), &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            ticks_ = modal == lastModal_ && modal != nullptr ? ticks_ + 1 : 0;
            lastModal_ = modal;
            if (ticks_ >= 100) {
                ADD_FAILURE() << "a dialog nobody answered: " << modal->windowTitle().toStdString();
                modal->close();
                ticks_ = 0;
            }
        });
        watchdog_->start(100);
    }
    void TearDown() override {
        watchdog_.reset();
        app_.reset();
    }

  private:
    std::unique_ptr<GeneralErrorHandlingApplication> app_;
    std::unique_ptr<QTimer> watchdog_;
    QWidget* lastModal_ = nullptr;
    int ticks_ = 0;
};

inline const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Acts on the next modal dialog of the kind once it is shown (the test's thread is the window
// thread, so the action runs from the dialog's own event loop).
template <typename Dialog = QWidget>
void WhenModalShown(std::function<void(Dialog* dialog)> act) {
    auto attempt = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = attempt;
    *attempt = [act = std::move(act), self, keep = attempt]() mutable {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            act(dialog);
            keep.reset();
            return;
        }
        QTimer::singleShot(10, [self] {
            if (auto next = self.lock())
                (*next)();
        });
    };
    QTimer::singleShot(0, [self] {
        if (auto next = self.lock())
            (*next)();
    });
}

// A connected task object on the test's own database, collecting its log lines, as a "DevForm"
// run hands it to the developer branch.
class DevTest : public mendrake::test::DatabaseTest {
  protected:
    TMendrakeTasks& Tasks() {
        tasks_ = std::make_unique<TMendrakeTasks>(
            [this](const std::string& line) { lines_.push_back(line); },
            mendrake::test::TestEngineConfig(db, {.appName = "dev test"}));
        tasks_->CheckConnection();
        lines_.clear();
        return *tasks_;
    }

    std::vector<std::string> lines_;
    std::unique_ptr<TMendrakeTasks> tasks_;
};

}  // namespace mendrake::dev::test
