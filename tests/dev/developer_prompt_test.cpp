// CTest fixture: test_server

// The developer prompt of a "DevForm" run: the password of the run's connection opens the form.
#include "dev/developer_prompt.h"

#include <gmock/gmock.h>

#include <QLineEdit>

#include "dev/constant_time.h"
#include "dev_test_support.h"

namespace mendrake::dev {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The embedded-NUL case is built with an explicit length of 3. Compared as C strings, "a\0b" and
// "a" would both end after the first byte and count as equal.
TEST(ConstantTimeEqualsTest, EqualOnlyWhenEveryByteAndTheLengthMatch) {
    struct Case {
        std::string_view typed, secret;
        bool equal;
    };
    const Case cases[] = {
        {"s3cret", "s3cret", true},  {"s3cret", "S3cret", false},
        {"s3cre", "s3cret", false},  {"s3cret!", "s3cret", false},
        {"", "s3cret", false},       {"", "", true},
        {"s3cres", "s3cret", false}, {std::string_view("a\0b", 3), "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConstantTimeEquals(c.typed, c.secret), c.equal) << c.typed << " / " << c.secret;
}

class DeveloperPromptTest : public test::DevTest {};

TEST_F(DeveloperPromptTest, CancelWrongAndRightPassword) {
    const std::string password = db.Server().password;
    struct Case {
        const char* name;
        bool cancel;
        std::string user, password;
        std::vector<std::string> lines;
        bool formShown;
    };
    // The cancel case types the right password, so only the cancelling can keep the form shut. The
    // case with one character missing and the one with an extra "x" guard against a comparison
    // that settles for a matching prefix.
    const Case cases[] = {
        {"cancel", true, "alice", password, {}, false},
        {"wrong password", false, "alice", password + "x", {"Incorrect user or password"}, false},
        {"start of the password",
         false,
         "alice",
         password.substr(0, password.size() - 1),
         {"Incorrect user or password"},
         false},
        {"no user", false, "", password, {"Incorrect user or password"}, false},
        {"no password", false, "alice", "", {"Incorrect user or password"}, false},
        {"right", false, "alice", password, {"Developer = alice"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task object for each case; Tasks() also clears the lines logged while connecting,
        // so lines_ holds just what the prompt adds.
        TMendrakeTasks& tasks = Tasks();
        // Both start as false, so a prompt that never appears fails the checks below as well.
        bool masked = false, startedEmpty = false;
        // Must be queued before RunDeveloperPrompt, which blocks until the dialog closes. A failed
        // ASSERT in here leaves only the lambda, with the dialog still open; the watchdog then
        // closes it after about ten seconds.
        test::WhenModalShown<QDialog>([&](QDialog* dialog) {
            auto* user = dialog->findChild<QLineEdit*>("edtUser");
            auto* pass = dialog->findChild<QLineEdit*>("edtPassword");
            ASSERT_TRUE(user && pass);
            EXPECT_EQ(dialog->windowTitle(), "Developer form");
            masked = pass->echoMode() == QLineEdit::Password;
            startedEmpty = user->text().isEmpty() && pass->text().isEmpty();
            user->setText(QString::fromStdString(c.user));
            pass->setText(QString::fromStdString(c.password));
            if (c.cancel)
                dialog->reject();
            else
                dialog->accept();
        });
        // Stays null unless the prompt calls back; comparing addresses also proves the form gets
        // the caller's own task object.
        TMendrakeTasks* shownWith = nullptr;
        RunDeveloperPrompt(tasks, [&](TMendrakeTasks& t) { shownWith = &t; });
        EXPECT_TRUE(masked);
        EXPECT_TRUE(startedEmpty);
        EXPECT_EQ(lines_, c.lines);
        EXPECT_EQ(shownWith, c.formShown ? &tasks : nullptr);
        // The "wrong password" case contains the real one, so echoing that input would be caught
        // too.
        for (const auto& line : lines_)
            EXPECT_EQ(line.find(password), std::string::npos) << "the password was logged";
    }
}

}  // namespace
}  // namespace mendrake::dev
