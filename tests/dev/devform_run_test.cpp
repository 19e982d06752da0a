// CTest fixture: test_server

// A "DevForm" run on the shared runner with the window's developer branch: the prompt, the
// form, and the run's lines around them.
#include <gmock/gmock.h>

#include <QDialog>
#include <QLineEdit>
#include <regex>

#include "app/task_runner.h"
#include "dev/developer_form_launcher.h"
#include "dev/frm_dev.h"
#include "dev_test_support.h"
#include "platform/ini_file.h"
#include "services/instance_marker.h"
#include "services/service_control.h"
#include "services/service_manager_command.h"
#include "support/test_installation.h"

namespace mendrake::dev {
namespace {

using ::testing::ElementsAre;

// Stand-in services with short waits; the task object on the test's database.
class DevFormRunTest : public mendrake::test::DatabaseTest {
  protected:
    // Both helpers work in the same temporary folder, which is why folder is declared before them:
    // members are built in declaration order and destroyed in reverse.
    DevFormRunTest() : services(folder.Path()), markers(folder.Path()) {
        services.Add("TalvekSkyfold", "running");
        services.Add("TkDBSrvr", "running");
    }
    // Runs one task to its end. The runner uses objects local to this method, and the tests read
    // lines as soon as it returns, without waiting for anything.
    void Run(const std::string& taskName) {
        const auto ini = IniFile::Parse(services.IniSections());
        CommandServiceManager manager(CommandServiceManager::ReadServices(ini), folder.Path());
        ServiceControl control(manager, "TkDBSrvr",
                               {.suiteStopSeconds = 1,
                                .dbStopSeconds = 1,
                                .dbStartSeconds = 1,
                                .pollStep = std::chrono::milliseconds(100),
                                .stopStartPause = std::chrono::milliseconds(1)});
        TaskRunnerHooks hooks;
        hooks.line = [this](const std::string& line) { lines.push_back(line); };
        hooks.developerForm = DeveloperFormLauncher();
        TaskRunnerOptions options;
        // The engine logs in with the test server's user and password, so that password is the one
        // the prompt has to accept.
        options.makeTasks = [this](TLogProc log) {
            const auto& s = db.Server();
            return std::make_unique<TMendrakeTasks>(
                std::move(log), std::make_unique<TDBEngine_Config>(
                                    "", TDBEngine_SSLMode::dbsDisableSSL, db.Name(), s.user,
                                    s.password, s.host, s.port, "devform run test", false, 15));
        };
        TaskRunner runner(control, markers, std::move(hooks), std::move(options));
        runner.RunTaskInThread(taskName);
    }
    // The texts from "Connecting to database... OK" on, without their date and time.
    std::vector<std::string> TextsAfterConnecting() const {
        // The first group stops at the first closing bracket, so a text with brackets of its own
        // stays whole: "[time] [END]" gives "[END]". The [\s\S] lets a text span several lines,
        // which a plain dot would not match.
        std::vector<std::string> texts;
        static const std::regex line(R"(^\[([^\]]+)\] ([\s\S]*)$)");
        bool connected = false;
        for (const auto& l : lines) {
            std::smatch m;
            // A line without the time prefix is kept with a "?" in front, so it breaks the
            // expected list instead of vanishing.
            const std::string text = std::regex_match(l, m, line) ? std::string(m[2]) : "?" + l;
            if (connected)
                texts.push_back(text);
            // Set after the push above, so the connecting line itself is left out.
            connected = connected || text == "Connecting to database... OK";
        }
        return texts;
    }
    static void AnswerPrompt(const std::string& password) {
        // The password is captured by value because the action runs from a timer, after this
        // method has returned.
        test::WhenModalShown<QDialog>([password](QDialog* dialog) {
            dialog->findChild<QLineEdit*>("edtUser")->setText("support");
            dialog->findChild<QLineEdit*>("edtPassword")->setText(QString::fromStdString(password));
            dialog->accept();
        });
    }

    mendrake::test::TempFolder folder;
    mendrake::test::StandInServices services;
    InstanceMarkers markers;
    std::vector<std::string> lines;
};

// The odd spelling of the task name shows that case does not matter, while the log still says
// "DevForm". A refused password is no failure of the run: the closing lines come as usual.
TEST_F(DevFormRunTest, WrongPasswordEndsTheRunNormally) {
    AnswerPrompt("not the password");
    Run("devFORM");
    EXPECT_THAT(
        TextsAfterConnecting(),
        ElementsAre("[DevForm - BEGIN]", "Incorrect user or password", "[DevForm - END]", "[END]"));
}

TEST_F(DevFormRunTest, RightPasswordOpensTheFormUntilItCloses) {
    AnswerPrompt(db.Server().password);
    bool formShown = false;
    // Queued together with the prompt's answer, before the run starts. While the prompt is the
    // active dialog the cast to TfrmDev fails, so this action keeps trying every 10 ms until the
    // form itself is up. Rejecting the form lets the blocked run go on to its end.
    test::WhenModalShown<TfrmDev>([&](TfrmDev* form) {
        formShown = form->windowTitle() == "DevForm";
        form->reject();
    });
    Run("DevForm");
    EXPECT_TRUE(formShown);
    EXPECT_THAT(TextsAfterConnecting(), ElementsAre("[DevForm - BEGIN]", "Developer = support",
                                                    "[DevForm - END]", "[END]"));
}

}  // namespace
}  // namespace mendrake::dev
