// CTest fixture: test_server

// The developer form against the test server: values edited as text and JSON, user
// configurations, free SQL, and the questions that guard a change of many rows or an open
// transaction. Effects are read back as the superuser, not through the form's engine.
#include "dev/frm_dev.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/db_value.h"
#include "dev/frm_dev_edit.h"
#include "dev/value_expression.h"
#include "dev_test_support.h"
#include "support/hex_text.h"
#include "support/own_session.h"
#include "support/scratch_folder.h"

namespace mendrake::dev {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers the next editor: remembers what it showed, puts in the new text (unless none), saves.
void WhenEditorShown(std::string* shown, std::optional<std::string> newText, bool save = true) {
    // Copied by value because this helper has returned before the editor opens, and references to
    // newText or save would dangle by then. For shown only the pointer is copied, so the caller's
    // string must outlive the dialog. Arm the answer before the call that opens the editor, since
    // that call does not return until the dialog is closed.
    test::WhenModalShown<TfrmDevEdit>([=](TfrmDevEdit* editor) {
        if (shown)
            *shown = editor->Memo()->toPlainText().toStdString();
        // No value leaves the memo alone, which tests saving the text as shown. An empty string is
        // a value and empties the memo; the item configuration test relies on this to remove a
        // member.
        if (newText)
            editor->Memo()->setPlainText(QString::fromStdString(*newText));
        editor->findChild<QPushButton*>(save ? "btnSave" : "btnCancel")->click();
    });
}

// Answers the next message box with the button (or, when it has no such button, its first one)
// and remembers its text.
void WhenBoxShown(std::string* text, QMessageBox::StandardButton answer) {
    test::WhenModalShown<QMessageBox>([=](QMessageBox* box) {
        if (text)
            *text = box->text().toStdString();
        QAbstractButton* button = box->button(answer);
        (button != nullptr ? button : box->buttons().front())->click();
    });
}

// Fixture for the form on a small table. db prepares the rows and reads them back on a connection
// other than the form's, so a test sees what the form has committed, while lines_ holds what was
// logged, SQL statements included. Tests that close the form build their own TfrmDev instead of
// using form_.
class FrmDevTest : public test::DevTest {
  protected:
    void SetUp() override {
        db.Exec("CREATE TABLE devtest (id integer PRIMARY KEY, t text, b bytea)");
        // The table is created by another role than the configured server user. PostgreSQL lets a
        // plain role update a table only if it owns it or was granted the right, so without this
        // step the form's edits would be denied.
        db.Exec("ALTER TABLE devtest OWNER TO \"" + db.Server().user + "\"");
        form_ = std::make_unique<TfrmDev>(Tasks());
    }
    std::string Value(const std::string& sql) const { return db.Scalar(sql); }

    std::unique_ptr<TfrmDev> form_;
};

TEST(ValueExpressionTest, OneValueAndPercentSignsOnly) {
    EXPECT_EQ(ApplyValueExpression("convert_to(%s, 'UTF8')", "'x'"), "convert_to('x', 'UTF8')");
    // A doubled percent sign in the template stands for one: '100%%' comes out as '100%', while %s
    // takes the quoted value.
    EXPECT_EQ(ApplyValueExpression("%s || '100%%'", "'x'"), "'x' || '100%'");
    // The quoted value itself may hold percent signs: it is not read again.
    EXPECT_EQ(ApplyValueExpression("upper(%s)", "'%s %d'"), "upper('%s %d')");
    // Refused are placeholders other than %s, two %s, no %s at all and a single percent sign at
    // the end. In %n%s the valid %s does not make up for the bad placeholder before it.
    for (const char* bad : {"%d", "%s %s", "lower(x)", "100%", "%n%s", "%x"})
        EXPECT_THROW(ApplyValueExpression(bad, "'x'"), ValueExpressionError) << bad;
}

TEST(ItemIdTest, IntegersInPlainDecimalOthersAsTyped) {
    EXPECT_EQ(NormalizeItemId("007"), "7");
    EXPECT_EQ(NormalizeItemId("-03"), "-3");
    // Text that is not an integer as a whole comes back unchanged even when it starts with digits,
    // so an expression or a column name can be typed as the id. A later test types Id and depends
    // on this.
    EXPECT_EQ(NormalizeItemId("12 OR 1=1"), "12 OR 1=1");
    EXPECT_EQ(NormalizeItemId("abc"), "abc");
}

TEST_F(FrmDevTest, EditAsTextWritesTheTypedText) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'hello'), (2, 'other')");
    std::string shown;
    WhenEditorShown(&shown, "héllo wörld\nline 2");
    // The arguments are the format, table, field, value expression and row condition. An empty
    // expression stores the text as it is, and an empty condition, used further down, selects the
    // whole table.
    form_->EditField(TEditFormat::efPlain, "devtest", "t", "", "id=1");
    EXPECT_EQ(shown, "hello");
    EXPECT_EQ(Value("SELECT t FROM devtest WHERE id=1"), "héllo wörld\nline 2");
    // The second row shows that the condition limits the UPDATE and not just the reading of the
    // value.
    EXPECT_EQ(Value("SELECT t FROM devtest WHERE id=2"), "other");
    EXPECT_THAT(lines_, ::testing::Contains(HasSubstr("UPDATE devtest SET t=(")));
}

TEST_F(FrmDevTest, EditAsJson) {
    struct Case {
        const char* name;
        std::string stored;
        std::optional<std::string> typed;  // none: saved as shown
        // With none, no answer to a message box is armed, and question must still be empty after
        // the edit.
        std::optional<QMessageBox::StandardButton> typeQuestion;
        std::string expected;
        std::string question;
    };
    const Case cases[] = {
        {"saved unchanged is written compact", "{ \"a\" : 1,\n \"b\": [1, 2] }", std::nullopt,
         std::nullopt, "{\"a\":1,\"b\":[1,2]}", ""},
        {"edited object", "{\"a\":1}", "{ \"a\": 2, \"c\": \"é\" }", std::nullopt,
         "{\"a\":2,\"c\":\"\\u00e9\"}", ""},
        {"object to array, answered No", "{\"a\":1}", "[1]", QMessageBox::No, "{\"a\":1}",
         "JSON type has changed (from stObject to stArray)! Do you really want to update?"},
        {"object to array, answered Yes", "{\"a\":1}", "[ 1 ]", QMessageBox::Yes, "[ 1 ]",
         "JSON type has changed (from stObject to stArray)! Do you really want to update?"},
        {"not JSON stays as typed", "plain words", "other words", std::nullopt, "other words", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.Exec("DELETE FROM devtest");
        // Dollar quoting lets the double quotes and line ends of the JSON through unescaped. A
        // stored text that contained $$ would end the literal early.
        db.Exec("INSERT INTO devtest (id, t) VALUES (1, $$" + c.stored + "$$)");
        std::string shown, question;
        // Both answers are armed before EditField, because the editor and the question that may
        // follow it open while that one call is running.
        WhenEditorShown(&shown, c.typed);
        if (c.typeQuestion)
            WhenBoxShown(&question, *c.typeQuestion);
        form_->EditField(TEditFormat::efJSON, "devtest", "t", "", "id=1");
        EXPECT_EQ(Value("SELECT t FROM devtest WHERE id=1"), c.expected);
        EXPECT_EQ(question, c.question);
        // Text that does not parse as JSON is shown as stored. The other cases hold objects with
        // members, which indenting spreads over several lines, so a line end in the memo proves
        // the indenting.
        if (c.stored == "plain words")
            EXPECT_EQ(shown, c.stored);
        else
            EXPECT_NE(shown.find('\n'), std::string::npos) << "JSON is shown indented";
    }
}

// The memo gives every line end back as LF and a no-break space as a blank; what the developer
// did not touch must still be written back as it was stored.
TEST_F(FrmDevTest, EditAsTextKeepsTheLineEndsAndCharactersNobodyEdited) {
    using Edit = std::function<void(QPlainTextEdit*)>;
    // Builds an edit that moves the cursor and inserts there, as a developer's typing would,
    // instead of replacing the whole memo. The untouched rest can then be told apart from what was
    // typed. The inner lambda copies its captures because it runs after typeAt has returned.
    const auto typeAt = [](QTextCursor::MoveOperation where, const char* typed) -> Edit {
        return [=](QPlainTextEdit* memo) {
            memo->moveCursor(where);
            memo->insertPlainText(QString::fromUtf8(typed));
        };
    };
    // Holds a CR LF, a no-break space, a lone CR and a lone LF. The memo returns the same LF for
    // the three kinds of line end, so its text alone cannot restore them.
    const std::string mixed = "a\r\nb\u00a0c\rd\ne";
    struct Case {
        const char* name;
        std::string stored;
        Edit edit;
        std::string expected;
    };
    // A line end that was typed takes the style of the stored text: a new line within "one\r\ntwo"
    // gets CR LF, and so does "other\ntext" when it replaces "x\r\ny". Line ends that were already
    // there keep their own style, even when the text mixes several.
    const Case cases[] = {
        {"saved unchanged", mixed, [](QPlainTextEdit*) {}, mixed},
        {"typed at the end", mixed, typeAt(QTextCursor::End, "!"), mixed + "!"},
        {"typed at the start", mixed, typeAt(QTextCursor::Start, "x"), "x" + mixed},
        {"a line end at the end", "a\r\nb\r\n", [](QPlainTextEdit*) {}, "a\r\nb\r\n"},
        {"a new line between CR LF lines", "one\r\ntwo",
         [](QPlainTextEdit* memo) {
             memo->moveCursor(QTextCursor::Start);
             // The cursor now stands behind "one", so inserting "\nnew" splits there and the
             // stored line end before "two" is left as it was.
             memo->moveCursor(QTextCursor::EndOfLine);
             memo->insertPlainText("\nnew");
         },
         "one\r\nnew\r\ntwo"},
        {"everything replaced", "x\r\ny",
         [](QPlainTextEdit* memo) { memo->setPlainText("other\ntext"); }, "other\r\ntext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.Exec("DELETE FROM devtest");
        // The text travels as hex in both directions, so CR, LF and the no-break space are stored
        // and compared byte for byte, whatever a literal or the client encoding would do to them.
        db.Exec("INSERT INTO devtest (id, t) VALUES (1, convert_from(decode('" +
                mendrake::test::ToHex(c.stored) + "', 'hex'), 'UTF8'))");
        // Capturing by reference works here because the editor opens and closes within the
        // EditField call of the same round, while c is still in scope.
        test::WhenModalShown<TfrmDevEdit>([&](TfrmDevEdit* editor) {
            c.edit(editor->Memo());
            editor->findChild<QPushButton*>("btnSave")->click();
        });
        form_->EditField(TEditFormat::efPlain, "devtest", "t", "", "id=1");
        EXPECT_EQ(Value("SELECT encode(convert_to(t, 'UTF8'), 'hex') FROM devtest"),
                  mendrake::test::ToHex(c.expected));
    }
}

TEST_F(FrmDevTest, CancelWritesNothing) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'kept')");
    // The new text is put into the memo before Cancel is clicked, so there is a change to discard.
    WhenEditorShown(nullptr, "changed", false);
    form_->EditField(TEditFormat::efPlain, "devtest", "t", "", "id=1");
    EXPECT_EQ(Value("SELECT t FROM devtest"), "kept");
    // The log is checked as well as the row: no UPDATE was sent at all, which an unchanged row
    // alone would not show, as the statement could have been rolled back.
    EXPECT_THAT(lines_, ::testing::Not(::testing::Contains(HasSubstr("UPDATE"))));
}

TEST_F(FrmDevTest, ManyRowsAreWrittenOnlyWhenConfirmed) {
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        db.Exec("DELETE FROM devtest");
        db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'first'), (2, 'second'), (3, 'third')");
        std::string question;
        WhenEditorShown(nullptr, "same");
        WhenBoxShown(&question, answer);
        // The empty condition matches the three rows, so the question names 3 rows. After No the
        // count of 'same' is 0, after Yes it is 3; no part of the rows is written.
        form_->EditField(TEditFormat::efPlain, "devtest", "t", "", "");
        EXPECT_THAT(question, HasSubstr("3 rows"));
        EXPECT_EQ(Value("SELECT count(*) FROM devtest WHERE t='same'"),
                  answer == QMessageBox::Yes ? "3" : "0");
    }
    // One row needs no question.
    WhenEditorShown(nullptr, "single");
    // No answer for a message box is armed here, because id=2 matches a single row and the editor
    // is expected alone.
    form_->EditField(TEditFormat::efPlain, "devtest", "t", "", "id=2");
    EXPECT_EQ(Value("SELECT t FROM devtest WHERE id=2"), "single");
}

TEST_F(FrmDevTest, BadValueExpressionIsRefusedBeforeAnything) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'kept')");
    for (const char* bad : {"%d", "upper(%s) || %s", "lower('x')"}) {
        // Emptied in each round, so that the check below covers this expression alone and not the
        // statements logged before it.
        lines_.clear();
        // The expression is checked before the value is read, so no editor opens and none is
        // armed. Checking it later would cost the developer the text already typed.
        EXPECT_THROW(form_->EditField(TEditFormat::efPlain, "devtest", "t", bad, "id=1"),
                     ValueExpressionError)
            << bad;
        EXPECT_TRUE(lines_.empty()) << "no statement was sent for " << bad;
    }
    EXPECT_EQ(Value("SELECT t FROM devtest"), "kept");
}

TEST_F(FrmDevTest, ByteaIsEditedAsUtf8TextOrRefused) {
    // The second row holds the bytes ff 00. No UTF-8 sequence contains the byte ff, so this value
    // cannot be shown as text.
    db.Exec(
        "INSERT INTO devtest (id, b) VALUES (1, convert_to('grüße', 'UTF8')), "
        "(2, '\\xff00'::bytea)");
    std::string shown;
    WhenEditorShown(&shown, "ciao ✓");
    // The field is bytea while the editor yields text, so the value expression turns the quoted
    // text back into bytes on the way into the column.
    form_->EditField(TEditFormat::efPlain, "devtest", "b", "convert_to(%s, 'UTF8')", "id=1");
    EXPECT_EQ(shown, "grüße");
    EXPECT_EQ(Value("SELECT convert_from(b, 'UTF8') FROM devtest WHERE id=1"), "ciao ✓");

    // The refusal comes while the value is being read, before an editor opens, so none is armed.
    // The bytes are compared as hex below because convert_from would fail on them.
    EXPECT_THROW(form_->EditField(TEditFormat::efPlain, "devtest", "b", "", "id=2"), DevFormError);
    EXPECT_EQ(Value("SELECT encode(b, 'hex') FROM devtest WHERE id=2"), "ff00");
}

// Adds a type and a user configuration field to the form's fixture. An item keeps its values as
// one JSON object whose member names are field ids, and the configuration is the text under "V" in
// the member for fieldId_.
class ItemConfigurationTest : public FrmDevTest {
  protected:
    void SetUp() override {
        FrmDevTest::SetUp();
        db.Exec("INSERT INTO fatypes (id, name) VALUES (900, 'dev test')");
        // The database assigns the id. It is kept as text because the tests put it into the JSON
        // as a member name.
        fieldId_ = Value("INSERT INTO fafields (typeid, buildin, name) VALUES (900, '" +
                         std::string(kUserConfigurationField) + "', 'cfg') RETURNING id");
    }
    // Category 1 passes the user condition in these tests and category 3 does not. The values are
    // dollar-quoted, so backslashes in nested JSON reach the column unchanged.
    void Item(int id, int category, const std::string& values) {
        db.Exec("INSERT INTO faitems (id, typeid, category, values) VALUES (" + std::to_string(id) +
                ", 900, " + std::to_string(category) + ", $$" + values + "$$)");
    }
    std::string fieldId_;
};

TEST_F(ItemConfigurationTest, MemberEditedAndRemovedWhenEmptied) {
    // The configuration is JSON stored as a string inside JSON, hence the double escaping: the
    // column reads "V":"{\"x\":1}". The member "keep" is there to show that an edit leaves its
    // neighbours alone.
    Item(7, 1, "{\"" + fieldId_ + "\":{\"V\":\"{\\\"x\\\":1}\"},\"keep\":true}");
    std::string shown;
    WhenEditorShown(&shown, "{\"x\":2}");
    form_->EditItemConfiguration(NormalizeItemId("007"), kUserConfigurationField,
                                 kUserItemCondition);
    EXPECT_THAT(shown, HasSubstr("\"x\": 1"));
    EXPECT_EQ(Value("SELECT values FROM faitems WHERE id=7"),
              "{\"" + fieldId_ + "\":{\"V\":\"{\\\"x\\\":2}\"},\"keep\":true}");

    // Emptying a JSON value changes its kind, so the editor asks first.
    std::string question;
    WhenEditorShown(nullptr, "");
    WhenBoxShown(&question, QMessageBox::Yes);
    form_->EditItemConfiguration("7", kUserConfigurationField, kUserItemCondition);
    EXPECT_THAT(question, HasSubstr("from stObject to stNull"));
    // Emptying the text removes "V" but leaves the field's own member behind as an empty object.
    EXPECT_EQ(Value("SELECT values FROM faitems WHERE id=7"),
              "{\"" + fieldId_ + "\":{},\"keep\":true}");
}

TEST_F(ItemConfigurationTest, MissingItemIsLoggedAndANonObjectRefused) {
    Item(8, 3, "{}");  // a group, not a user
    // No row meets the condition, so the call logs the message and returns without an exception
    // and without opening an editor.
    form_->EditItemConfiguration("8", kUserConfigurationField, kUserItemCondition);
    EXPECT_THAT(lines_, ::testing::Contains("Invalid value - empty/NULL"));

    // An array has no member for a field id, so the edit is refused with an error and the column
    // keeps its text.
    Item(9, 1, "[1, 2]");
    EXPECT_THROW(form_->EditItemConfiguration("9", kUserConfigurationField, kUserItemCondition),
                 DevFormError);
    EXPECT_EQ(Value("SELECT values FROM faitems WHERE id=9"), "[1, 2]");
}

TEST_F(ItemConfigurationTest, AnIdThatSelectsManyItemsIsWrittenOnlyWhenConfirmed) {
    const std::string first = "{\"" + fieldId_ + "\":{\"V\":\"1\"}}";
    // The extra member "own" makes the two documents differ outside the edited field as well,
    // which the count of distinct values below depends on.
    const std::string second = "{\"" + fieldId_ + "\":{\"V\":\"2\"},\"own\":true}";
    Item(7, 1, first);
    Item(8, 1, second);
    Item(9, 3, second);  // a group: outside the user condition
    // No comes first: it leaves the rows as they were, so the round with Yes needs no fresh data.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        std::string question;
        WhenEditorShown(nullptr, "5");
        WhenBoxShown(&question, answer);
        // Typed as a column name, the id matches every user item.
        form_->EditItemConfiguration(NormalizeItemId("Id"), kUserConfigurationField,
                                     kUserItemCondition);
        EXPECT_THAT(question, HasSubstr("2 rows"));
        // After Yes the two users hold the same document, although just one of them had "own"
        // before. The whole column is written to the matching rows, not the edited member alone,
        // and that is what the question guards.
        EXPECT_EQ(Value("SELECT count(DISTINCT values) FROM faitems WHERE category = 1"),
                  answer == QMessageBox::Yes ? "1" : "2");
        EXPECT_EQ(Value("SELECT values FROM faitems WHERE id = 9"), second);
    }
}

// Errors of the edit buttons leave the form's event handler for the application's general error
// handling (the crash report and its dialog); the form shows no box of its own and stays usable.
TEST_F(FrmDevTest, AnEditButtonsErrorReachesTheGeneralErrorHandling) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'kept')");
    // Drops errors collected earlier, so the single error expected below is the one from this
    // click.
    test::App().TakeEscaped();
    form_->findChild<QLineEdit*>("edtTable")->setText("no_such_table");
    form_->findChild<QLineEdit*>("edtField")->setText("t");
    form_->findChild<QPushButton*>("btnEditTextField")->click();
    std::vector<std::string> escaped;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Taking the errors also empties the collection, so the result is kept in escaped and
            // the wait ends at the first round that finds one.
            escaped = test::App().TakeEscaped();
            return !escaped.empty();
        },
        5000));
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_THAT(escaped.front(), HasSubstr("no_such_table"));
    // The statement itself is logged with the prefix SQL: and names the table too. Leaving such
    // lines out makes sure that the error was logged as well.
    EXPECT_THAT(lines_, ::testing::Contains(::testing::AllOf(HasSubstr("no_such_table"),
                                                             ::testing::Not(StartsWith("SQL:")))));

    // The same form is used again with edtField still set to t, which shows that the failed edit
    // did not block the next one.
    form_->findChild<QLineEdit*>("edtTable")->setText("devtest");
    form_->findChild<QLineEdit*>("edtCondition")->setText("id=1");
    WhenEditorShown(nullptr, "edited");
    form_->findChild<QPushButton*>("btnEditTextField")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Value("SELECT t FROM devtest") == "edited"; }, 5000));
    EXPECT_THAT(test::App().TakeEscaped(), ::testing::IsEmpty());
}

TEST_F(FrmDevTest, ExecuteSqlShowsTheCountOrTheError) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'a'), (2, 'b')");
    auto* sql = form_->findChild<QPlainTextEdit*>("mSQL");
    auto* run = form_->findChild<QPushButton*>("btnExecSQL");
    struct Case {
        const char* sql;
        std::string boxStart;
        std::string boxHas;
    };
    // An empty boxHas matches whatever the box says. The two failing statements follow the UPDATE,
    // and the final check shows that its result was committed and outlived them.
    const Case cases[] = {
        {"UPDATE devtest SET t = t || '!'", "Affected rows: 2", ""},
        {"SELEC 1", "mendrake::", "syntax error"},
        {"SELECT * FROM no_such_table", "mendrake::", "no_such_table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        sql->setPlainText(c.sql);
        std::string box;
        WhenBoxShown(&box, QMessageBox::Ok);
        run->click();
        EXPECT_THAT(box, StartsWith(c.boxStart));
        EXPECT_THAT(box, HasSubstr(c.boxHas));
    }
    EXPECT_EQ(Value("SELECT string_agg(t, ',' ORDER BY id) FROM devtest"), "a!,b!");
}

// Free SQL that waits for a lock another session holds: the form's event loop goes on while it
// waits (the test acts from a timer of that loop), Cancel stops the statement on the server, the
// form shows the server's error and runs the next statement as usual.
TEST_F(FrmDevTest, CancelStopsAStatementWaitingForALockAndTheFormGoesOn) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'before')");
    mendrake::test::OwnSession holder(db.UserConnInfo());
    holder.Exec("BEGIN");
    // This mode conflicts with every other table lock, even that of a plain SELECT. Until the
    // holder rolls back, the test must not read devtest itself or it would wait too, so it looks
    // at pg_stat_activity instead.
    holder.Exec("LOCK TABLE devtest IN ACCESS EXCLUSIVE MODE");
    auto* sql = form_->findChild<QPlainTextEdit*>("mSQL");
    auto* run = form_->findChild<QPushButton*>("btnExecSQL");
    auto* cancel = form_->findChild<QPushButton*>("btnCancelSQL");
    auto* pages = form_->findChild<QTabWidget*>("pcMain");
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isEnabled());
    const std::string waitingOfTheForm =
        "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE '%dev test' AND "
        "wait_event_type = 'Lock'";

    bool answeredWhileWaiting = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer may fire before the UPDATE has reached the lock. Cancelling is held back until
        // the server reports the form's session as waiting, so that the test does cancel a waiting
        // statement.
        if (db.Scalar(waitingOfTheForm) != "1")
            return;
        // Stopped before the click, so that Cancel is pressed once.
        poll.stop();
        answeredWhileWaiting =
            form_->StatementRunning() && !pages->isEnabled() && cancel->isEnabled();
        cancel->click();
    });
    poll.start(50);
    // Should the cancel not work, the lock goes after a while and the test fails, not hangs.
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] { holder.Exec("ROLLBACK"); });
    release.start(30000);
    sql->setPlainText("UPDATE devtest SET t = 'waited'");
    std::string box;
    // Armed before the click, because run->click() does not return until the box has been
    // answered.
    WhenBoxShown(&box, QMessageBox::Ok);
    run->click();  // returns once the statement has ended and its box was answered

    EXPECT_TRUE(answeredWhileWaiting);
    EXPECT_THAT(box, HasSubstr("canceling statement due to user request"));
    // A session left inside a transaction would have the state 'idle in transaction' and be
    // counted here, so 0 also means that the cancelled statement left none open.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE "
                        "'%dev test' AND state <> 'idle'"),
              "0");
    EXPECT_FALSE(form_->StatementRunning());
    EXPECT_TRUE(pages->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    // The lock has to go before the next UPDATE, which would otherwise wait for it again.
    holder.Exec("ROLLBACK");

    sql->setPlainText("UPDATE devtest SET t = 'next'");
    WhenBoxShown(&box, QMessageBox::Ok);
    run->click();
    EXPECT_EQ(box, "Affected rows: 1");
    EXPECT_EQ(Value("SELECT t FROM devtest"), "next");
}

TEST_F(FrmDevTest, AnOpenTransactionIsCommittedOrRolledBackAsAnswered) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'before')");
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        // Each answer needs a form of its own, because reject() closes it and ends its
        // transaction.
        auto form = std::make_unique<TfrmDev>(*tasks_);
        form->findChild<QPlainTextEdit*>("mSQL")->setPlainText(
            "BEGIN; UPDATE devtest SET t = 'after'");
        WhenBoxShown(nullptr, QMessageBox::Ok);
        form->findChild<QPushButton*>("btnExecSQL")->click();
        // Read on another connection, which does not see the form's change until it is committed.
        EXPECT_EQ(Value("SELECT t FROM devtest"), "before") << "still uncommitted";
        std::string question;
        WhenBoxShown(&question, answer);
        form->reject();
        EXPECT_THAT(question, HasSubstr("transaction open"));
        EXPECT_EQ(Value("SELECT t FROM devtest"), answer == QMessageBox::Yes ? "after" : "before");
    }
}

TEST_F(FrmDevTest, AnEditInsideAnOpenTransactionWaitsForTheAnswerAtTheClose) {
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        db.Exec("DELETE FROM devtest");
        db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
        auto form = std::make_unique<TfrmDev>(*tasks_);
        form->findChild<QPlainTextEdit*>("mSQL")->setPlainText(
            "BEGIN; UPDATE devtest SET t = 'sql' WHERE id = 1");
        WhenBoxShown(nullptr, QMessageBox::Ok);
        form->findChild<QPushButton*>("btnExecSQL")->click();

        WhenEditorShown(nullptr, "edited");
        form->EditField(TEditFormat::efPlain, "devtest", "t", "", "id=2");
        // A change of many rows refused inside the transaction leaves the rest of it alone.
        WhenEditorShown(nullptr, "many");
        WhenBoxShown(nullptr, QMessageBox::No);
        // Rows 2 and 3 match, so the question comes up and is answered No. Row 2 must then still
        // hold 'edited' from the edit before, not 'many' and not 'two'.
        form->EditField(TEditFormat::efPlain, "devtest", "t", "", "id>=2");
        EXPECT_EQ(Value("SELECT string_agg(t, ',' ORDER BY id) FROM devtest"), "one,two,three")
            << "nothing is committed before the close asks";

        WhenBoxShown(nullptr, answer);
        form->reject();
        EXPECT_EQ(Value("SELECT string_agg(t, ',' ORDER BY id) FROM devtest"),
                  answer == QMessageBox::Yes ? "sql,edited,three" : "one,two,three");
    }
}

// An edit that fails inside the developer's transaction goes back to its savepoint: the open
// work survives and is committed at the close as answered. A transaction that failed by itself
// cannot be committed, and the close says so instead of asking.
TEST_F(FrmDevTest, AFailedEditLeavesTheOpenTransactionUsable) {
    // An integer column gives an edit that the server rejects: the editor accepts 'abc', but the
    // UPDATE cannot convert it.
    db.Exec("ALTER TABLE devtest ADD COLUMN n integer");
    db.Exec("INSERT INTO devtest (id, t, n) VALUES (1, 'before', 1)");
    auto form = std::make_unique<TfrmDev>(*tasks_);
    form->findChild<QPlainTextEdit*>("mSQL")->setPlainText(
        "BEGIN; UPDATE devtest SET t = 'sql' WHERE id = 1");
    WhenBoxShown(nullptr, QMessageBox::Ok);
    form->findChild<QPushButton*>("btnExecSQL")->click();

    WhenEditorShown(nullptr, "abc");
    EXPECT_THROW(form->EditField(TEditFormat::efPlain, "devtest", "n", "", "id=1"), std::exception);
    std::string question;
    WhenBoxShown(&question, QMessageBox::Yes);
    form->reject();
    EXPECT_THAT(question, HasSubstr("Commit it?"));
    // The 'sql' from before the failed edit was committed and n kept its 1, so just the edit was
    // undone.
    EXPECT_EQ(Value("SELECT t || ',' || n FROM devtest"), "sql,1");
}

TEST_F(FrmDevTest, ATransactionThatFailedIsRolledBackAtTheCloseWithoutAQuestion) {
    db.Exec("INSERT INTO devtest (id, t) VALUES (1, 'before')");
    auto form = std::make_unique<TfrmDev>(*tasks_);
    // The division by zero fails the transaction after its UPDATE. From then on PostgreSQL refuses
    // further statements until a rollback, so there is nothing left to commit.
    form->findChild<QPlainTextEdit*>("mSQL")->setPlainText(
        "BEGIN; UPDATE devtest SET t = 'sql'; SELECT 1/0");
    WhenBoxShown(nullptr, QMessageBox::Ok);
    form->findChild<QPushButton*>("btnExecSQL")->click();
    std::string told;
    WhenBoxShown(&told, QMessageBox::Ok);
    form->reject();
    EXPECT_THAT(told, HasSubstr("failed"));
    EXPECT_THAT(lines_, ::testing::Not(::testing::Contains(HasSubstr("COMMIT"))));
    EXPECT_EQ(Value("SELECT t FROM devtest"), "before");
    // The session is out of the failed transaction.
    EXPECT_EQ(tasks_->Engine().Session().ExecSQLScalar("SELECT 'usable'").AsString(), "usable");
}

TEST_F(FrmDevTest, FieldTypeTakesItsHintOnDoubleClickWhenEmpty) {
    auto* fieldType = form_->findChild<QLineEdit*>("edtFieldType");
    QTest::mouseDClick(fieldType, Qt::LeftButton);
    EXPECT_EQ(fieldType->text(), "convert_to(%s, 'UTF8')");
    fieldType->setText("upper(%s)");
    // A field that already has text keeps it: the hint must not overwrite an expression the
    // developer typed.
    QTest::mouseDClick(fieldType, Qt::LeftButton);
    EXPECT_EQ(fieldType->text(), "upper(%s)");
}

TEST(FrmDevEditTest, WordWrapShowsOnlyTheVerticalScrollBar) {
    TfrmDevEdit editor(nullptr);
    auto* memo = editor.Memo();
    auto* wrap = editor.findChild<QCheckBox*>("chkWordWrap");
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    wrap->click();
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Compared with AlwaysOff and not with one fixed policy, so a bar shown as needed passes as
    // well as a permanent one.
    EXPECT_NE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    wrap->click();
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_NE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(FrmDevTest, ExportWritesUtf8LinesWithCrLf) {
    mendrake::test::ScratchFolder folder;
    TfrmDevEdit editor(nullptr);
    editor.Memo()->setPlainText(QString::fromUtf8("grüße\nzweite Zeile"));
    editor.ExportTo(folder.Path() + "out.txt");
    // Opened in binary mode so that CR LF is compared as written and not translated on reading.
    std::ifstream in(folder.Path() + "out.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The last line gets its CR LF too, although the text in the memo does not end with a line
    // end.
    EXPECT_EQ(s.str(), "grüße\r\nzweite Zeile\r\n");
}

}  // namespace
}  // namespace mendrake::dev
