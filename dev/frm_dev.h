#pragma once

// The developer form: single values edited as text or JSON, the suite's user configurations, and
// free SQL. Every statement goes through the run's task object, so it is logged like a task's.

#include <QDialog>
#include <functional>
#include <string>

#include "dev/edit_format.h"
#include "dev/form_statement_thread.h"
#include "platform/error.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace mendrake {
class TMendrakeTasks;
}

namespace mendrake::dev {

// An edit the form refuses before anything is written; like every error of an edit button it
// reaches the application's general error handling.
class DevFormError : public Error {
  public:
    using Error::Error;
};

inline constexpr const char* kGroupConfigurationField = "{4008F6FE-6ACE-4159-870D-601DA143B31E}";
inline constexpr const char* kGroupItemCondition = "Category=3";
inline constexpr const char* kUserConfigurationField = "{FE03AF1A-A294-4AB6-B35A-3FDDA0B6B158}";
inline constexpr const char* kUserItemCondition = "Category=1";

class TfrmDev : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmDev(TMendrakeTasks& tasks, QWidget* parent = nullptr);

    // Creates the form, shows it modally with the run's task object, frees it when it closes.
    static void ShowDevForm(TMendrakeTasks& tasks);

    // Reads one value, lets the developer edit it, writes it back to the rows of the condition
    // (every row without one). Asks before committing a change of more than one row.
    void EditField(TEditFormat format, const std::string& table, const std::string& field,
                   const std::string& valueExpression, const std::string& condition);
    // The configuration member "<field id>.V" in the Values document of one asset-management
    // item; emptied text removes the member.
    void EditItemConfiguration(const std::string& itemId, const std::string& builtInField,
                               const std::string& itemCondition);

    // Runs the free SQL (like every statement of the form, see Sql) and shows the count or the
    // error once it ends; the form goes on with the next statement.
    void btnExecSQLClick();
    // Asks the server to stop the free SQL running now; the next statement runs as usual.
    void btnCancelSQLClick();
    bool StatementRunning() const { return statementRunning_; }
    void edtFieldTypeDblClick();

    // Asked before committing an edit that changed more than one row; No is the default.
    bool AskManyRows(int rows);

  protected:
    void done(int result) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class FreeSqlTransaction { None, Open, Failed };

    void btnEditTextFieldClick(TEditFormat format);
    void btnEditDefaultConfigurationClick();
    void btnEditGroupClick();
    void btnEditUserClick();
    // Runs an edit button's action from an event of the form's own: an error is logged and
    // leaves that event handler, so it reaches the application's general error handling (the
    // crash report and its dialog) and the form stays open. Thrown out of the button's signal it
    // would cross Qt's own code, which does not let exceptions through.
    void PostEditAction(std::function<void()> action);
    // Sends the UPDATE of an edit and asks before a change of more than one row is kept. Inside a
    // transaction that free SQL opened the edit is a savepoint of it, rolled back when it fails,
    // so the developer's open work survives a failed edit.
    void WriteEdit(const std::string& update);
    // Whether free SQL left a transaction open, or one that failed, on the form's session.
    FreeSqlTransaction FreeSqlTransactionState();
    // Ends a transaction that free SQL left open, as the developer chooses; one that failed can
    // only be rolled back, and the developer is told so.
    void EndOpenTransaction();

    // Free SQL in flight: the pages off, "Cancel" on; everything back when it goes.
    class StatementInFlight;
    // Runs the form's statements on its statement thread and waits in an event loop, so the
    // window answers while one waits (for a lock, say): the pages are off meanwhile, and
    // "Cancel" (or Escape) stops it on the server. Returns what `work` returns.
    template <class Work>
    auto Sql(Work&& work) -> decltype(work());

    TMendrakeTasks& tasks_;
    FormStatementThread statements_;
    bool statementRunning_ = false;
    QPushButton* btnCancelSQL_ = nullptr;
    QTabWidget* pcMain_;
    QLineEdit* edtTable_;
    QLineEdit* edtField_;
    QLineEdit* edtFieldType_;
    QLineEdit* edtCondition_;
    QPlainTextEdit* mSQL_;
    QLineEdit* edtGroupID_;
    QLineEdit* edtUserID_;
};

// The item id as the condition gets it: an integer in plain decimal form ("007" is 7), anything
// else as typed.
std::string NormalizeItemId(const std::string& text);

}  // namespace mendrake::dev
