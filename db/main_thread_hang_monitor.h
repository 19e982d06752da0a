#pragma once

// The main-thread hang monitor ("-MonitorMainThreadHangs"): a trace sink that keeps the libpq
// statement calls of the main thread and, when the main thread stays in such calls for more than
// 3 whole seconds without returning to its event loop, appends them with the main thread's call
// stack and the total hang time to Logs/MonitorMainThreadHangs/. Shorter bursts are dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/sql_trace.h"

namespace mendrake {

using HangClock = std::function<std::chrono::system_clock::time_point()>;
// Runs the given flush later, on the main thread, once it is back in its event loop. The flush
// callable holds only a weak reference to the monitor, so it may outlive it and then does nothing.
// A scheduler that drops the callable leaves the flush to the monitor's destruction: one window
// then covers everything until the monitor goes (mendrake-cli, whose main thread has no loop).
using HangFlushScheduler = std::function<void(std::function<void()> flush)>;

// What the monitor needs from its surroundings; tests give their own clock and thread test.
struct HangMonitorEnvironment {
    HangClock now;
    std::function<bool()> isMainThread;
    std::function<std::string()> mainThreadStack;
    HangFlushScheduler scheduleFlush;
    // The folder below which the hang logs go ("…/Logs/"), the program's file name and the
    // process id, which make the file name.
    std::string logsDir;
    std::string programName;
    std::uint32_t processId = 0;

    // The process's clock, main thread, stack, Logs folder, program name and id.
    static HangMonitorEnvironment ForProcess(HangFlushScheduler scheduleFlush);
};

class TTkFDMoniMainThreadHangClientLink final : public TraceSink {
  public:
    explicit TTkFDMoniMainThreadHangClientLink(HangMonitorEnvironment environment);
    // Writes a window that has passed the 3-second mark and is still pending.
    ~TTkFDMoniMainThreadHangClientLink() override;
    TTkFDMoniMainThreadHangClientLink(const TTkFDMoniMainThreadHangClientLink&) = delete;
    TTkFDMoniMainThreadHangClientLink& operator=(const TTkFDMoniMainThreadHangClientLink&) = delete;

    // "<logsDir>MonitorMainThreadHangs/<program>-(yyyy-mm-dd hh-nn)-<pid, 4+ upper-case hex>.txt"
    const std::string& FileName() const { return fileName_; }

    bool Wants(TraceEventKind kind) const override;
    void OnEvent(const TraceEvent& event) override;

    // Also what the queued flush runs; main thread only.
    void FlushPendingLog();

    static constexpr const char* kFolder = "MonitorMainThreadHangs";

  private:
    struct Window;

    void AddPendingLine(const std::string& line);
    bool HangTimedOut() const;
    void Append(const std::string& text) const;

    HangMonitorEnvironment env_;
    std::string fileName_;
    // The pending window, shared with the queued flushes only through weak references: a flush
    // queued before the monitor went finds nothing and does nothing.
    std::shared_ptr<Window> window_;
};

// The monitor a connection definition attaches for "-MonitorMainThreadHangs": how the front end
// schedules its flushes. Without a scheduler set (or before one is set) the flush waits for the
// monitor's destruction.
class MainThreadHangMonitorHost {
  public:
    // Sets the scheduler for the monitors made while the returned object lives.
    class Installation {
      public:
        ~Installation();
        Installation(const Installation&) = delete;
        Installation& operator=(const Installation&) = delete;

      private:
        friend class MainThreadHangMonitorHost;
        Installation() = default;
    };

    static std::unique_ptr<Installation> Install(HangFlushScheduler scheduleFlush);
    static std::shared_ptr<TraceSink> CreateMonitor();

  private:
    static std::mutex& Mutex();
    static HangFlushScheduler& Scheduler();
};

}  // namespace mendrake
