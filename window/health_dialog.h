#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <thread>

#include "app/health_survey.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace mendrake::window {

// Surveys the database (app/health_survey.h); called on a thread of the dialog's own, so it
// connects there, and throws when the survey fails.
using HealthSurveyor = std::function<HealthReport()>;

// "Health": the tasks the database needs now, ranked, as "mendrake-cli -Health" prints them.
// Choosing a row (a double click, or "Use task") puts its task name in the task box; nothing is
// run from here. Not modal; "Survey again" reads the database again.
class HealthDialog : public QDialog {
    Q_OBJECT
  public:
    HealthDialog(HealthSurveyor survey, std::function<void(const QString&)> chooseTask,
                 QWidget* parent);
    ~HealthDialog() override;

    // Starts a survey unless one is under way; the table shows its lines when it ends.
    void Refresh();

  private:
    void Show(const HealthReport& report);
    void Failed(const QString& why);
    void ChooseRow(int row);

    HealthSurveyor survey_;
    std::function<void(const QString&)> chooseTask_;
    std::thread worker_;
    bool surveying_ = false;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* use_ = nullptr;
};

}  // namespace mendrake::window
