#include "db/statement_watcher.h"

#include <algorithm>
#include <cmath>

#include "db/db_errors.h"
#include "db/engine_config.h"
#include "db/lock_wait_text.h"
#include "db/statement_canceller.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {
namespace {

// A poll must never hold the watcher (and with it the lock timeout) for long, nor wait behind
// a lock of the run's own (a REINDEX or VACUUM FULL of a catalog): such a poll fails and the
// next one tries again.
constexpr const char* kSessionSetup =
    "SET search_path = ''; SET statement_timeout = 5000; SET lock_timeout = 1000";

// The statement to show when several run at once: one that waits for a lock, else one that a
// progress view reports on, else the first.
const PolledStatement* MostTelling(const std::vector<PolledStatement>& polled) {
    const PolledStatement* best = nullptr;
    const auto rank = [](const PolledStatement& s) {
        return s.progress.blocker ? 2 : (s.progress.command.empty() ? 0 : 1);
    };
    for (const PolledStatement& s : polled) {
        if (best == nullptr || rank(s) > rank(*best))
            best = &s;
    }
    return best;
}

std::chrono::seconds WholeSeconds(std::chrono::steady_clock::duration d) {
    return std::chrono::round<std::chrono::seconds>(std::max(d, d.zero()));
}

}  // namespace

ConnectionOptions WatcherConnectionOptions(const TDBEngine_Config& config) {
    ConnectionOptions options;
    for (const auto& option : config.LibpqOptions()) {
        if (option.first != "application_name")
            options.push_back(option);
    }
    options.emplace_back("application_name", StatementWatcher::kApplicationName);
    return options;
}

StatementWatcher::StatementWatcher(const TDBEngine_Config& config, ProgressProc progress,
                                   TLogProc log)
    : StatementWatcher(config.Canceller(), WatcherConnectionOptions(config), std::move(progress),
                       std::move(log)) {}

StatementWatcher::StatementWatcher(StatementCanceller& canceller, ConnectionOptions options,
                                   ProgressProc progress, TLogProc log)
    : canceller_(canceller),
      options_(std::move(options)),
      progress_(std::move(progress)),
      log_(std::move(log)) {
    thread_ = std::thread([this] { Run(); });
}

StatementWatcher::~StatementWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (connection_ != nullptr)
            connection_->RequestCancel();  // a poll under way ends now
    }
    wake_.notify_all();
    thread_.join();
}

void StatementWatcher::Log(const std::string& line) const {
    if (!log_)
        return;
    try {
        log_(line);
    } catch (...) {
        // The run's log is the run's business; a failure there must not end the watcher.
    }
}

void StatementWatcher::Report(const std::optional<StatementProgress>& progress) {
    reported_ = progress.has_value();
    if (!progress_)
        return;
    try {
        progress_(progress);
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "The front end's progress procedure");
        progress_ = nullptr;  // no status line for the rest of the run, lock waits go on
    } catch (...) {
        progress_ = nullptr;
    }
}

bool StatementWatcher::Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool StatementWatcher::WaitUntil(Clock::time_point when) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, when, [this] { return stop_; });
    return !stop_;
}

std::unique_ptr<PgConnection> StatementWatcher::Connect() {
    try {
        auto connection = std::make_unique<PgConnection>(options_);
        connection->Exec(kSessionSetup);
        return connection;
    } catch (const std::exception& e) {
        Log(std::string("Progress watcher could not connect; the run goes on without progress "
                        "and lock-wait lines: ") +
            e.what());
        return nullptr;
    }
}

void StatementWatcher::Run() {
    std::unique_ptr<PgConnection> connection = Connect();
    if (connection == nullptr)
        return;
    {
        std::lock_guard lock(mutex_);
        connection_ = connection.get();
    }
    bool pollFailureLogged = false;
    auto next = Clock::now() + kPollInterval;
    while (WaitUntil(next)) {
        const Running running = canceller_.RunningStatements();
        if (running.empty()) {
            EndAllWaits(Clock::now());
            if (reported_)
                Report(std::nullopt);
            next = Clock::now() + kPollInterval;
            continue;
        }
        try {
            std::vector<int> pids;
            for (const auto& statement : running)
                pids.push_back(statement.backendPid);
            const auto polled = PollStatements(*connection, pids);
            next = Handle(running, polled, Clock::now());
        } catch (const DbConnectionLostError& e) {
            Log(std::string("Progress watcher lost its connection; the run goes on without "
                            "progress and lock-wait lines: ") +
                e.what());
            break;
        } catch (const std::exception& e) {
            // A poll that timed out or was held up: the next one tries again. (One cut short by
            // the stop is no failure.)
            if (!Stopping() && !std::exchange(pollFailureLogged, true))
                LogExceptionToFile(e, "Progress watcher poll");
            next = Clock::now() + kPollInterval;
        }
    }
    EndAllWaits(Clock::now());
    if (reported_)
        Report(std::nullopt);
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
    connection.reset();  // under the lock: the destructor's cancel request never sees it half gone
}

StatementWatcher::Clock::time_point StatementWatcher::Handle(
    const Running& running, const std::vector<PolledStatement>& polled, Clock::time_point now) {
    auto next = now + kPollInterval;
    const auto timeout = canceller_.LockTimeout();
    // The statement each row speaks of: the one its process ran when the poll began. One that
    // ended meanwhile is no longer in the canceller's list, so nothing said of it reaches the
    // statement after it.
    std::map<std::uint64_t, const PolledStatement*> seen;
    for (const PolledStatement& s : polled) {
        for (const auto& statement : running) {
            if (statement.backendPid == s.progress.backendPid)
                seen.emplace(statement.id, &s);
        }
    }
    // Statements that ended (or whose process the server no longer shows) wait for nothing; their
    // end lines come before a later statement's begin line.
    for (auto it = waits_.begin(); it != waits_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        EndWait(it->second, now);
        it = waits_.erase(it);
    }
    for (const auto& [id, s] : seen) {
        const int pid = s->progress.backendPid;
        canceller_.NoteBlocker(id, s->progress.blocker);
        auto open = waits_.find(id);
        if (!s->progress.blocker) {
            if (open != waits_.end()) {
                EndWait(open->second, now);
                waits_.erase(open);
            }
            continue;
        }
        const double waited = s->waitedSeconds.value_or(0.0);
        if (open == waits_.end()) {
            const auto start = now - std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(waited));
            open = waits_.emplace(id, OpenWait{.pid = pid, .start = start, .ended = false}).first;
            Log(LockWaitBeganLine(pid, *s->progress.blocker));
        }
        if (timeout.count() <= 0 || open->second.ended)
            continue;
        if (waited >= static_cast<double>(timeout.count())) {
            if (canceller_.StopForLockTimeout(id, *s->progress.blocker))
                EndWait(open->second, now);
        } else {
            // The server's clock says how much of the timeout is left; the next poll comes no
            // later than that, so the stop is late by one poll's time at most.
            const auto left = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(timeout.count()) - waited));
            next = std::min(next,
                            now + std::max(left, Clock::duration(std::chrono::milliseconds(10))));
        }
    }
    if (const PolledStatement* shown = MostTelling(polled))
        Report(shown->progress);
    else if (reported_)
        Report(std::nullopt);
    return next;
}

void StatementWatcher::EndWait(OpenWait& wait, Clock::time_point now) {
    if (wait.ended)
        return;
    wait.ended = true;
    Log(LockWaitEndedLine(wait.pid, WholeSeconds(now - wait.start)));
}

void StatementWatcher::EndAllWaits(Clock::time_point now) {
    for (auto& [id, wait] : waits_)
        EndWait(wait, now);
    waits_.clear();
}

}  // namespace mendrake
