#pragma once

// Watches the statements of one run from a thread and a connection of its own: about once a
// second, while a statement runs, it reads what the server reports on it (progress views, lock
// waits) and hands that to the front end; it writes one log line when a statement starts to wait
// for a lock and one when the wait ends; and it stops a statement that waited longer than the
// run's lock timeout. Nothing it does can end the run: without a connection the run goes on
// without it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/pg_connection.h"
#include "db/statement_canceller.h"
#include "db/statement_poll.h"
#include "db/statement_progress.h"
#include "runtime/log_proc.h"

namespace mendrake {

class TDBEngine_Config;

class StatementWatcher {
  public:
    // Watches the statements that sessions of `config` run, connecting as the configuration
    // does under kApplicationName. Start it once the run has connected; it must go before the
    // configuration does.
    StatementWatcher(const TDBEngine_Config& config, ProgressProc progress, TLogProc log);
    // The same with the watcher's connection options given (tests).
    StatementWatcher(StatementCanceller& canceller, ConnectionOptions options,
                     ProgressProc progress, TLogProc log);
    // Stops the thread and closes its connection; a lock wait still open gets its end line.
    ~StatementWatcher();
    StatementWatcher(const StatementWatcher&) = delete;
    StatementWatcher& operator=(const StatementWatcher&) = delete;

    // How support tells the watcher's session apart in pg_stat_activity.
    static constexpr const char* kApplicationName = "Mendrake progress";
    static constexpr std::chrono::milliseconds kPollInterval{1000};

  private:
    using Clock = std::chrono::steady_clock;

    // One wait of one statement: a later statement on the same connection that waits gets its
    // own lines and its own timeout.
    struct OpenWait {
        int pid = 0;
        Clock::time_point start;  // the server's waitstart, on this process's clock
        bool ended = false;       // its end line is written (the lock timeout stopped it)
    };
    using Running = std::vector<StatementCanceller::RunningStatement>;

    void Run();
    std::unique_ptr<PgConnection> Connect();
    bool WaitUntil(Clock::time_point when);
    bool Stopping();
    Clock::time_point Handle(const Running& running, const std::vector<PolledStatement>& polled,
                             Clock::time_point now);
    void EndWait(OpenWait& wait, Clock::time_point now);
    void EndAllWaits(Clock::time_point now);
    void Report(const std::optional<StatementProgress>& progress);
    void Log(const std::string& line) const;

    StatementCanceller& canceller_;
    const ConnectionOptions options_;
    ProgressProc progress_;
    const TLogProc log_;

    // Only the watcher's thread touches these. Waits by statement number.
    std::map<std::uint64_t, OpenWait> waits_;
    bool reported_ = false;

    std::mutex mutex_;  // guards stop_ and connection_
    std::condition_variable wake_;
    bool stop_ = false;
    PgConnection* connection_ = nullptr;  // the thread's own, for a cancel request at the stop
    std::thread thread_;                  // last: starts when everything above is ready
};

// The configuration's connection options under the watcher's application name.
ConnectionOptions WatcherConnectionOptions(const TDBEngine_Config& config);

}  // namespace mendrake
