#include "app/run_recorder.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "app/run_space.h"
#include "app/stored_error_text.h"
#include "db/lock_wait_text.h"
#include "db/statement_canceller.h"
#include "history/run_metrics.h"
#include "platform/no_follow_file.h"
#include "platform/process_info.h"
#include "platform/replaced_file.h"
#include "platform/utf8.h"
#include "runtime/diagnostic_log.h"
#include "tasks/catalogue/preflight_checks.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

// Statements written to the history together: one synced commit for each batch, not for each
// statement of a pass that sends thousands.
constexpr std::size_t kStatementsPerCommit = 256;
// A statement's text in the history, at most; the rest of a long one is its data.
constexpr std::size_t kStatementTextKept = 4096;

std::string StatementText(const std::string& sql) {
    std::string text = QueryShownInLockWait(sql);
    if (text.size() > kStatementTextKept) {
        text.resize(Utf8CutBytes(text, kStatementTextKept));
        text += "…";
    }
    return text;
}

}  // namespace

RunOutcome OutcomeOfFailure(const std::exception& error, bool cancelRequested) {
    if (cancelRequested)
        return RunOutcome::Cancelled;
    if (dynamic_cast<const DbLockTimeoutError*>(&error) != nullptr)
        return RunOutcome::LockTimeout;
    if (dynamic_cast<const PreflightRefusedError*>(&error) != nullptr ||
        dynamic_cast<const TrialRunRefusedError*>(&error) != nullptr)
        return RunOutcome::Refused;
    return RunOutcome::Error;
}

RunRecorder::RunRecorder(Target target, std::function<void(const std::string&)> problem)
    : target_(std::move(target)), problem_(std::move(problem)) {}

RunRecorder::~RunRecorder() {
    std::lock_guard lock(mutex_);
    if (!pendingEnd_)
        return;
    try {
        if (WritePendingEnd())
            LogToFile("Run history: the end of run " + std::to_string(pendingEnd_->first) +
                      " was written at the program's exit");
        else
            MarkPendingEndUnrecorded();
    } catch (...) {
    }
}

void RunRecorder::MarkPendingEndUnrecorded() {
    try {
        target_.history->MarkEndUnrecorded(pendingEnd_->first);
    } catch (const std::exception& e) {
        LogToFile("Run history: the end of run " + std::to_string(pendingEnd_->first) +
                  " could not be marked unrecorded either: " + e.what());
    }
}

void RunRecorder::Problem(const std::string& what, const std::exception& e) {
    if (problem_)
        problem_(what + ": " + e.what());
}

bool RunRecorder::WritePendingEnd() {
    if (!pendingEnd_)
        return true;
    try {
        target_.history->Finish(pendingEnd_->first, pendingEnd_->second);
    } catch (const std::exception& e) {
        LogToFile("Run history: the end of run " + std::to_string(pendingEnd_->first) +
                  " is still not written: " + e.what());
        return false;
    }
    return true;
}

void RunRecorder::Begin(const std::string& taskName) {
    if (!target_.notice.empty() && !noticeShown_ && problem_) {
        noticeShown_ = true;
        problem_(target_.notice);
    }
    if (target_.history == nullptr) {
        if (!target_.notRecorded.empty() && problem_)
            problem_(kNotRecordedLine + target_.notRecorded);
        return;
    }
    const bool trial = !taskName.empty() && taskName.front() == '!';
    std::string task = trial ? taskName.substr(1) : taskName;
    if (const TaskDefinition* known = FindTask(task))
        task = std::string(known->name);
    std::lock_guard lock(mutex_);
    // The window's next run: the store may take the end of the one before now.
    if (WritePendingEnd())
        pendingEnd_.reset();
    statementsMissing_ = false;
    statementCount_ = 0;
    rows_ = 0;
    statementMs_ = 0;
    touched_.clear();
    space_.reset();
    try {
        run_ = target_.history->Begin({.task = task,
                                       .trial = trial,
                                       .user = RunningUserDescription(),
                                       .version = target_.version,
                                       .started = HistoryClock::now(),
                                       .process = ThisProcess()});
        roomForTheEnd_ = target_.history->KeepRoomForTheEnd();
    } catch (const std::exception& e) {
        if (problem_)
            problem_(kNotRecordedLine + std::string(e.what()));
    }
}

void RunRecorder::Statement(const StatementFacts& facts) {
    std::lock_guard lock(mutex_);
    if (!run_)
        return;
    ++statementCount_;
    rows_ += facts.rows;
    statementMs_ += facts.durationMs;
    pending_.push_back({StatementText(facts.sql), facts.rows, facts.durationMs});
    for (std::string& table : TablesNamedBy(facts.sql))
        touched_.insert(std::move(table));
    if (pending_.size() >= kStatementsPerCommit)
        Flush();
}

std::set<std::string> RunRecorder::TouchedTables() {
    std::lock_guard lock(mutex_);
    return touched_;
}

void RunRecorder::Space(RunSpace space) {
    std::lock_guard lock(mutex_);
    space_ = std::move(space);
}

void RunRecorder::Flush() {
    try {
        // Without room kept, a batch could take the last of the disk that the end needs.
        if (!roomForTheEnd_)
            throw RunHistoryError("no room could be kept for the end of the run");
        target_.history->AddStatements(*run_, pending_);
        roomForTheEnd_ = target_.history->KeepRoomForTheEnd();
    } catch (const std::exception& e) {
        // The counts and sums are kept here and written with the end; only the statements' own
        // records are lost.
        if (!statementsMissing_) {
            statementsMissing_ = true;
            Problem("Statements are missing in the run history", e);
        }
    }
    pending_.clear();
}

void RunRecorder::End(RunOutcome outcome, const std::string& error, int exitStatus) {
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        if (run_) {
            Flush();
            if (space_) {
                try {
                    target_.history->RecordSpace(*run_, *space_);
                } catch (const std::exception& e) {
                    Problem("The sizes around the run are not in the run history", e);
                }
                space_.reset();
            }
            pendingEnd_.emplace(*run_, RunEnd{.outcome = outcome,
                                              .error = StoredErrorText(error),
                                              .exitStatus = exitStatus,
                                              .ended = HistoryClock::now(),
                                              .statementCount = statementCount_,
                                              .rows = rows_,
                                              .statementMs = statementMs_});
            try {
                target_.history->Finish(pendingEnd_->first, pendingEnd_->second);
                pendingEnd_.reset();
                recorded = true;
            } catch (const std::exception& e) {
                Problem(
                    "The end of the run is not in the run history yet (tried again at the exit)",
                    e);
                // Should the program never get to write it, the next start must not take the
                // run for one that was killed.
                MarkPendingEndUnrecorded();
            }
            run_.reset();
        }
    }
    if (target_.metricsFile.empty())
        return;
    try {
        WriteRunMetricsFile(target_.history, target_.metricsFile, recorded);
    } catch (const std::exception& e) {
        Problem("The metrics file was not written", e);
    }
}

void WriteRunMetricsFile(const RunHistory* history, const std::string& full, bool lastRunRecorded) {
    const auto slash = full.rfind('/');
    const std::string folderPath = full.substr(0, slash + 1);
    const std::string name = full.substr(slash + 1);
    if (name.empty())
        throw std::runtime_error("The metrics file " + full + " names a folder, not a file");
    // The folder is the administrator's choice, taken as it is; the file itself is replaced
    // without following a link.
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        throw std::system_error(errno, std::generic_category(), folderPath);
    // A mistyped name is in the history as the run it was, but a series of its own would stay
    // in the metrics, failed, for as long as the history keeps it.
    std::vector<RunHistory::TaskLast> tasks;
    std::optional<HealthSurveyFigures> survey;
    if (history != nullptr) {
        tasks = history->LastOfEachTask();
        // Every write carries the newest survey: the file is replaced whole.
        survey = history->LastHealthSurvey();
    }
    std::erase_if(tasks, [](const RunHistory::TaskLast& task) {
        return FindTask(task.last.start.task) == nullptr;
    });
    ReplacedFile file(folder, name, full, 0644);
    file.SetExactMode(0644);
    file.Write(RunMetricsText(tasks, HistoryClock::now(), lastRunRecorded, survey));
    file.Commit();
}

}  // namespace mendrake
