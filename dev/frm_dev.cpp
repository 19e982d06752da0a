/*
 * Lets a developer read, edit and write back single database values and run free SQL from a modal
 * dialog. An edit button posts its action as an event; the action reads the value, hands it to
 * EditText and passes the resulting UPDATE to WriteEdit, which decides whether it is kept.
 * Statements go through Sql, which runs them on the form's one thread while statementRunning_ is
 * set and the pages are off. They therefore share a session, so a transaction left open by free
 * SQL is seen by later edits, and done settles it before the dialog closes.
 */
#include "dev/frm_dev.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>
#include <typeinfo>

#include "config/json.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/db_value.h"
#include "db/quoted_sql.h"
#include "db/statement_canceller.h"
#include "dev/frm_dev_edit.h"
#include "dev/value_expression.h"
#include "platform/type_name.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::dev {
namespace {

// Shown as the placeholder of the field type edit, and copied into it by a double click when it is
// empty.
constexpr const char* kFieldTypeHint = "convert_to(%s, 'UTF8')";

QLineEdit* LabelledEdit(QFormLayout* layout, const char* objectName, const char* label) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    layout->addRow(QString::fromLatin1(label), edit);
    return edit;
}

QPushButton* Button(QWidget* parent, const char* objectName, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    // In a QDialog a push button is auto-default unless told otherwise, and Enter in a line edit
    // would then click one of them.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Only an optional sign followed by digits is converted: "+5" becomes "5" and "-0" becomes "0".
// Empty text, a lone sign and anything with another character come back as typed, so the SQL
// condition receives them unchanged.
std::string NormalizeItemId(const std::string& text) {
    std::size_t at = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        at = 1;
    if (at == text.size() || text.find_first_not_of("0123456789", at) != std::string::npos)
        return text;
    try {
        return std::to_string(std::stoll(text));
    } catch (const std::out_of_range&) {
        // The digits are too many for a long long, so the text stays as typed instead of failing
        // here.
        return text;
    }
}

// Scope guard for one statement. The destructor undoes the constructor in reverse order, also when
// the statement throws. The flag is a plain bool, not a counter, so statements must not nest: an
// inner guard would turn the pages on while the outer statement still runs.
class TfrmDev::StatementInFlight {
  public:
    explicit StatementInFlight(TfrmDev& form) : form_(form) {
        form_.statementRunning_ = true;
        form_.pcMain_->setEnabled(false);
        form_.btnCancelSQL_->setEnabled(true);
    }
    ~StatementInFlight() {
        form_.btnCancelSQL_->setEnabled(false);
        form_.pcMain_->setEnabled(true);
        form_.statementRunning_ = false;
    }
    StatementInFlight(const StatementInFlight&) = delete;
    StatementInFlight& operator=(const StatementInFlight&) = delete;

  private:
    TfrmDev& form_;
};

template <class Work>
auto TfrmDev::Sql(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    // Must exist before Run starts its event loop, because clicks are delivered during that loop
    // and the guard is what turns them away.
    const StatementInFlight inFlight(*this);
    if constexpr (std::is_void_v<Result>) {
        statements_.Run(work);
    } else {
        // Run hands back no value, so the result is built here from the statement thread. The
        // reference captures stay valid because Run returns only once the work is over. If the
        // work throws, Run rethrows and the empty optional is never read.
        std::optional<Result> result;
        statements_.Run([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// Builds both pages in code. The line edits start as null because LabelledEdit or the page code
// creates them later, and nothing may use them before that.
TfrmDev::TfrmDev(TMendrakeTasks& tasks, QWidget* parent)
    : QDialog(parent),
      tasks_(tasks),
      pcMain_(new QTabWidget(this)),
      edtTable_(nullptr),
      edtField_(nullptr),
      edtFieldType_(nullptr),
      edtCondition_(nullptr),
      mSQL_(new QPlainTextEdit),
      edtGroupID_(nullptr),
      edtUserID_(nullptr) {
    setObjectName(QStringLiteral("frmDev"));
    setWindowTitle(QStringLiteral("DevForm"));
    ApplyFormFont(*this, "Tahoma", 11);
    resize(624, 441);
    pcMain_->setObjectName(QStringLiteral("pcMain"));

    auto* tsCommon = new QWidget;
    tsCommon->setObjectName(QStringLiteral("tsCommon"));
    auto* common = new QVBoxLayout(tsCommon);
    auto* fields = new QFormLayout;
    edtTable_ = LabelledEdit(fields, "edtTable", "Table");
    edtField_ = LabelledEdit(fields, "edtField", "Field");
    edtFieldType_ = LabelledEdit(fields, "edtFieldType", "Field");
    edtFieldType_->setPlaceholderText(QString::fromLatin1(kFieldTypeHint));
    // QLineEdit has no double-click signal, so the form watches the edit's events in eventFilter.
    edtFieldType_->installEventFilter(this);
    edtCondition_ = LabelledEdit(fields, "edtCondition", "Condition");
    common->addLayout(fields);
    auto* editButtons = new QHBoxLayout;
    auto* btnEditTextField = Button(tsCommon, "btnEditTextField", "Edit as TEXT");
    auto* button2 = Button(tsCommon, "Button2", "Edit as JSON");
    editButtons->addWidget(btnEditTextField);
    editButtons->addWidget(button2);
    editButtons->addStretch();
    common->addLayout(editButtons);
    mSQL_->setObjectName(QStringLiteral("mSQL"));
    common->addWidget(mSQL_);
    auto* btnExecSQL = Button(tsCommon, "btnExecSQL", "Execute SQL");
    common->addWidget(btnExecSQL, 0, Qt::AlignRight);
    pcMain_->addTab(tsCommon, QStringLiteral("Common"));
    // Outside the pages, which are off while a statement runs.
    btnCancelSQL_ = Button(this, "btnCancelSQL", "Cancel");
    btnCancelSQL_->setToolTip(QStringLiteral("Stops the running statement on the server (Esc)"));
    btnCancelSQL_->setEnabled(false);

    auto* tsUser = new QWidget;
    tsUser->setObjectName(QStringLiteral("tsUserConfigration"));
    auto* user = new QGridLayout(tsUser);
    auto* btnEditDefault =
        Button(tsUser, "btnEditDefaultConfiguration", "Edit default configuration");
    user->addWidget(btnEditDefault, 0, 0, 1, 3);
    edtGroupID_ = new QLineEdit;
    edtGroupID_->setObjectName(QStringLiteral("edtGroupID"));
    user->addWidget(new QLabel(QStringLiteral("Group Id")), 1, 0);
    user->addWidget(edtGroupID_, 1, 1);
    auto* btnEditGroup = Button(tsUser, "btnEditGroup", "Edit");
    user->addWidget(btnEditGroup, 1, 2);
    edtUserID_ = new QLineEdit;
    edtUserID_->setObjectName(QStringLiteral("edtUserID"));
    user->addWidget(new QLabel(QStringLiteral("User Id")), 2, 0);
    user->addWidget(edtUserID_, 2, 1);
    auto* btnEditUser = Button(tsUser, "btnEditUser", "Edit");
    user->addWidget(btnEditUser, 2, 2);
    // The empty row below the last edit takes the spare height and keeps the rows above together
    // at the top.
    user->setRowStretch(3, 1);
    pcMain_->addTab(tsUser, QStringLiteral("UserConfiguration"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMain_);
    layout->addWidget(btnCancelSQL_, 0, Qt::AlignRight);

    // The two edit buttons of this page share one handler and differ only in the format passed to
    // it.
    connect(btnEditTextField, &QPushButton::clicked, this,
            [this] { btnEditTextFieldClick(TEditFormat::efPlain); });
    connect(button2, &QPushButton::clicked, this,
            [this] { btnEditTextFieldClick(TEditFormat::efJSON); });
    connect(btnExecSQL, &QPushButton::clicked, this, &TfrmDev::btnExecSQLClick);
    connect(btnCancelSQL_, &QPushButton::clicked, this, &TfrmDev::btnCancelSQLClick);
    connect(btnEditDefault, &QPushButton::clicked, this,
            &TfrmDev::btnEditDefaultConfigurationClick);
    connect(btnEditGroup, &QPushButton::clicked, this, &TfrmDev::btnEditGroupClick);
    connect(btnEditUser, &QPushButton::clicked, this, &TfrmDev::btnEditUserClick);
}

// The form lives on the stack for as long as exec runs its modal loop. Leaving the scope also
// destroys the statement thread object, which waits for its thread.
void TfrmDev::ShowDevForm(TMendrakeTasks& tasks) {
    TfrmDev form(tasks, QApplication::activeWindow());
    form.exec();
}

namespace {

// An edit button's action, delivered to the form as an event of its own.
class EditActionEvent : public QEvent {
  public:
    explicit EditActionEvent(std::function<void()> action)
        : QEvent(Type()), action_(std::move(action)) {}
    static QEvent::Type Type() {
        // Registered once, on first use, and kept for the process, so events posted by different
        // forms carry the same type.
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void Run() const { action_(); }

  private:
    std::function<void()> action_;
};

}  // namespace

void TfrmDev::PostEditAction(std::function<void()> action) {
    // postEvent takes ownership of the heap event and Qt deletes it after delivery, so it must not
    // be deleted here. The call returns at once; the action runs later from event().
    QCoreApplication::postEvent(this, new EditActionEvent(std::move(action)));
}

bool TfrmDev::event(QEvent* event) {
    // The registered type is unique to EditActionEvent, which is what makes the static_cast below
    // valid.
    if (event->type() != EditActionEvent::Type())
        return QDialog::event(event);
    try {
        static_cast<EditActionEvent*>(event)->Run();
    } catch (const std::exception& e) {
        // Logged here and thrown on, so the task log has the error as well as whoever handles it
        // further out.
        tasks_.DoLog(e);
        throw;
    }
    return true;
}

void TfrmDev::btnEditTextFieldClick(TEditFormat format) {
    // The edits are read when the posted event runs, not at the click, so the action uses what
    // they hold at that moment.
    PostEditAction([this, format] {
        EditField(format, edtTable_->text().toStdString(), edtField_->text().toStdString(),
                  edtFieldType_->text().toStdString(), edtCondition_->text().toStdString());
    });
}

// The empty condition means no WHERE: one value is read, and the edited text is written to all
// rows of the table, after AskManyRows if there is more than one.
void TfrmDev::btnEditDefaultConfigurationClick() {
    PostEditAction(
        [this] { EditField(TEditFormat::efJSON, "Atlases", "DefaultUserConfiguration", "", ""); });
}

void TfrmDev::btnEditGroupClick() {
    PostEditAction([this] {
        EditItemConfiguration(NormalizeItemId(edtGroupID_->text().toStdString()),
                              kGroupConfigurationField, kGroupItemCondition);
    });
}

void TfrmDev::btnEditUserClick() {
    PostEditAction([this] {
        EditItemConfiguration(NormalizeItemId(edtUserID_->text().toStdString()),
                              kUserConfigurationField, kUserItemCondition);
    });
}

void TfrmDev::edtFieldTypeDblClick() {
    // Only an empty edit is filled, so a double click that selects a word in a typed expression
    // does not overwrite it.
    if (edtFieldType_->text().isEmpty())
        edtFieldType_->setText(edtFieldType_->placeholderText());
}

bool TfrmDev::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtFieldType_ && event->type() == QEvent::MouseButtonDblClick)
        edtFieldTypeDblClick();
    // The event still goes to the base class after the hint is set, so the edit's own double-click
    // handling is not cut off here.
    return QDialog::eventFilter(watched, event);
}

bool TfrmDev::AskManyRows(int rows) {
    const QString text =
        QStringLiteral(
            "This edit writes the same value to %1 rows (the condition is empty or "
            "selects more than one row). Write all %1 rows?")
            .arg(rows);
    return QMessageBox::warning(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

// The same WHERE text serves the SELECT and the UPDATE. With table T, field F and condition Id=5
// it reads "SELECT F FROM T WHERE Id=5" and writes "UPDATE T SET F=(...) WHERE Id=5". No
// transaction is opened around the two, so the row is not held while the editor is open.
void TfrmDev::EditField(TEditFormat format, const std::string& table, const std::string& field,
                        const std::string& valueExpression, const std::string& condition) {
    // A bad expression is refused before the developer spends time on the edit.
    if (!valueExpression.empty())
        ApplyValueExpression(valueExpression, "''");
    const std::string where = condition.empty() ? "" : " WHERE " + condition;
    const DbValue value =
        Sql([&] { return tasks_.DoExecSQLVal("SELECT " + field + " FROM " + table + where, ""); });
    std::string text = ValueAsText(value);
    // bytea comes as its bytes; shown as UTF-8 text, so other bytes would be lost on saving.
    if (value.Kind() == DbValueKind::Bytes && FindInvalidUtf8(text) != std::string::npos) {
        throw DevFormError("The value of " + table + "." + field +
                           " is binary data that is not UTF-8 text; it cannot be edited here");
    }
    // Cancel, or a refused change of JSON type, ends the edit before any UPDATE is built.
    if (!EditText(format, text, table + "." + field))
        return;

    // The text is quoted first and the value expression is applied to the finished literal, so the
    // expression works on SQL and not on raw text.
    std::string newValue = QuotedSQLStr(text);
    if (!valueExpression.empty())
        newValue = ApplyValueExpression(valueExpression, newValue);
    // Without a condition, or with a loose one, every row gets the first row's edited value.
    WriteEdit("UPDATE " + table + " SET " + field + "=(" + newValue + ")" + where);
}

// The row count is known only after the UPDATE has run, so it is executed first and then kept or
// undone. A count of 0 or 1 is kept without a question; 3 asks, and No undoes all three.
void TfrmDev::WriteEdit(const std::string& update) {
    // The developer sees how many rows change before it is committed. Inside a transaction the
    // developer opened with free SQL, the edit joins it under a savepoint: a COMMIT of its own
    // would commit the developer's uncommitted work too, which the close still asks about.
    const auto exec = [this](const std::string& sql) {
        return Sql([&] { return tasks_.DoExecSQL(sql); });
    };
    // A Failed state also takes this branch: an aborted transaction refuses the SAVEPOINT, and
    // that error leaves the method before the UPDATE is sent.
    if (FreeSqlTransactionState() != FreeSqlTransaction::None) {
        exec("SAVEPOINT devform_edit");
        try {
            const std::int32_t rows = exec(update);
            if (rows > 1 && !AskManyRows(rows)) {
                // Rolling back to a savepoint undoes the UPDATE but keeps the savepoint itself, so
                // the RELEASE after the try block is valid for both answers.
                exec("ROLLBACK TO SAVEPOINT devform_edit");
                tasks_.DoLog("Update rolled back: " + std::to_string(rows) +
                             " rows were not changed");
            }
        } catch (...) {
            // A failed statement aborts the whole transaction; back at the savepoint the
            // developer's own work goes on.
            exec("ROLLBACK TO SAVEPOINT devform_edit");
            // Removes the name as well, so that failed edits do not pile up savepoints in the
            // developer's transaction.
            exec("RELEASE SAVEPOINT devform_edit");
            throw;
        }
        // Nothing is committed here. A kept edit becomes part of the open transaction and shares
        // its later COMMIT or ROLLBACK.
        exec("RELEASE SAVEPOINT devform_edit");
        return;
    }
    // The session of the statement thread, where the form's statements run.
    Sql([this] { tasks_.Engine().Session().StartTransaction(); });
    // The transaction stays open while AskManyRows waits for the answer, and the three ways out
    // are Commit, Rollback on No, and Rollback on an error.
    try {
        const std::int32_t rows = exec(update);
        if (rows > 1 && !AskManyRows(rows)) {
            Sql([this] { tasks_.Engine().Session().Rollback(); });
            tasks_.DoLog("Update rolled back: " + std::to_string(rows) + " rows were not changed");
            return;
        }
        Sql([this] { tasks_.Engine().Session().Commit(); });
    } catch (...) {
        Sql([this] {
            TDB_Engine_Session_Base& session = tasks_.Engine().Session();
            // The error may come from the Commit or Rollback above, after which the session need
            // not be in a transaction any more.
            if (session.InTransaction())
                session.Rollback();
        });
        throw;
    }
}

// Reads the item's whole Values document, changes one member in memory and writes the whole
// document back, so the other members travel through the parse and are stored again.
void TfrmDev::EditItemConfiguration(const std::string& itemId, const std::string& builtInField,
                                    const std::string& itemCondition) {
    const DbValue fieldIdValue = Sql([&] {
        return tasks_.Engine().Session().ExecSQLScalar("SELECT Id FROM FAFields WHERE BuildIn=" +
                                                       QuotedSQLStr(builtInField));
    });
    if (fieldIdValue.IsEmpty())
        throw DevFormError("No asset field has the built-in id " + builtInField);
    // A field with the Id 12 gives the path "12.V".
    const std::string path = std::to_string(fieldIdValue.AsInt64()) + ".V";
    // For group 7 this is " WHERE (Id=7) AND (Category=3)". The parentheses keep both parts whole:
    // "7 OR Id=8" typed as the id is still limited to the category.
    const std::string where = " WHERE (Id=" + itemId + ") AND (" + itemCondition + ")";

    const DbValue value =
        Sql([&] { return tasks_.DoExecSQLVal("SELECT Values FROM FAItems" + where, ""); });
    // Logged and left without an error, and the editor does not open.
    if (value.IsEmpty()) {
        tasks_.DoLog("Invalid value - empty/NULL");
        return;
    }
    const std::string stored = ValueAsText(value);
    Json doc = Json::object();
    // A value of nothing but white space counts as an empty object, so the first member can be
    // added to it.
    if (stored.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto parsed = ParseJson(stored);
        // Replacing such a document by one that holds only the edited member would lose it.
        if (!parsed || !parsed->is_object()) {
            throw DevFormError("The Values of item " + itemId +
                               " is not a JSON object; repair it with \"Edit as JSON\" on the "
                               "Common page first");
        }
        doc = std::move(*parsed);
    }
    const Json* member = JsonFindPath(doc, path);
    // A missing member opens an empty editor, and saving text there creates it.
    std::string text = member ? JsonAsText(*member) : std::string();
    if (!EditText(TEditFormat::efJSON, text, ""))
        return;
    // The edited text is stored as the member's value without going through ParseJson, so the
    // document holds it as text.
    if (!text.empty()) {
        if (!JsonSetPath(doc, path, Json(text)))
            throw DevFormError("The member " + path + " of item " + itemId +
                               " lies below a value that is not an object; it was not changed");
    } else {
        // Only the in-memory document loses the member here; the UPDATE below is sent in this case
        // too.
        JsonDeletePath(doc, path);
    }
    // An id typed as a column name ("Id") selects every item of the category.
    WriteEdit("UPDATE FAItems SET Values=(" + QuotedSQLStr(JsonToText(doc)) + ")" + where);
}

// Called straight from the button's signal and not through PostEditAction, so errors are caught
// and shown here and do not travel into Qt's code.
void TfrmDev::btnExecSQLClick() {
    if (statementRunning_)
        return;
    const std::string sql = mSQL_->toPlainText().toStdString();
    try {
        // Sql has already turned the pages on again when the count or the error is shown, because
        // its guard ends with the call.
        const std::int32_t rows = Sql([&] { return tasks_.DoExecSQL(sql); });
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("Affected rows: %1").arg(rows));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(),
                              QString::fromStdString(DemangledName(typeid(e)) + ": " + e.what()));
    }
}

// Used by the Cancel button and by done. It only sends the request; the statement ends in its own
// time, and Sql then returns or throws in the caller that waits for it.
void TfrmDev::btnCancelSQLClick() {
    if (!statementRunning_)
        return;
    // No line of its own: the task object logs from the statement's thread now; the
    // statement's error says that it was cancelled.
    tasks_.Engine().Config().Canceller().CancelRunning();
}

// Outside a transaction a statement is its own transaction, so now() equals statement_timestamp()
// and the query gives false. After a BEGIN at 10:00:00, a check at 10:00:05 compares the two
// times, finds them different and gives true. The query must run through Sql, since only that
// thread's session holds the transaction.
TfrmDev::FreeSqlTransaction TfrmDev::FreeSqlTransactionState() {
    try {
        // Inside a transaction now() is its start, never the start of this statement.
        return Sql([this] {
            return tasks_.Engine()
                .Session()
                .ExecSQLScalar("SELECT now() <> statement_timestamp()")
                .AsBool();
        })
                   ? FreeSqlTransaction::Open
                   : FreeSqlTransaction::None;
    } catch (const std::exception&) {
        return FreeSqlTransaction::Failed;  // a failed transaction refuses every statement
    }
}

// Sends COMMIT or ROLLBACK as SQL text through the task object, as the transaction itself was
// opened by free SQL. An error is left to the caller.
void TfrmDev::EndOpenTransaction() {
    const FreeSqlTransaction state = FreeSqlTransactionState();
    if (state == FreeSqlTransaction::None)
        return;
    if (state == FreeSqlTransaction::Failed) {
        // A COMMIT would be answered with a rollback: there is nothing to choose.
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The SQL you ran left a transaction open that failed, "
                                            "so none of its changes can be committed. It is "
                                            "rolled back."));
        tasks_.DoLog("Open transaction of the developer form failed: ROLLBACK");
        Sql([this] { tasks_.DoExecSQL("ROLLBACK"); });
        return;
    }
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        QStringLiteral("The SQL you ran left a transaction open. Commit it? (No rolls it back.)"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Everything but Yes rolls back, including Escape, which a Yes/No box answers with No.
    if (answer == QMessageBox::Yes) {
        // Logged before the statement runs, so the choice is on record even when the COMMIT fails.
        tasks_.DoLog("Open transaction of the developer form: COMMIT chosen");
        Sql([this] { tasks_.DoExecSQL("COMMIT"); });
    } else {
        tasks_.DoLog("Open transaction of the developer form: ROLLBACK chosen");
        Sql([this] { tasks_.DoExecSQL("ROLLBACK"); });
    }
}

// Both accept and reject of a QDialog end here, and so do Escape and the window's close button.
// While a statement runs, the first attempt only cancels it and the form stays open until it is
// closed again. EndOpenTransaction runs statements itself, so an Escape during those enters this
// method a second time and takes the same early return.
void TfrmDev::done(int result) {
    // Closing waits for the statement: Escape or the close button stop it instead.
    if (statementRunning_) {
        btnCancelSQLClick();
        return;
    }
    // The form closes whatever happens here; an error is shown, not thrown out of the close.
    try {
        EndOpenTransaction();
    } catch (const std::exception& e) {
        tasks_.DoLog(e);
        QMessageBox::critical(this, windowTitle(),
                              QString::fromStdString(DemangledName(typeid(e)) + ": " + e.what()));
    }
    // Ends the modal loop started in ShowDevForm, so it must come after the transaction is
    // settled.
    QDialog::done(result);
}

}  // namespace mendrake::dev
