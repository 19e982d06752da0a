#pragma once

// SQL trace events and their sinks. Every physical connection reports what it does to the sink
// it was given; the flat-file trace below is one sink, the main-thread hang monitor another.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace mendrake {

enum class TraceEventKind {
    Connect,      // a connection opened (its options, never the password)
    Disconnect,   // a connection closed
    Transaction,  // a transaction started or ended
    Execute,      // a command sent to the server
    Error,        // the server or the connection reported a failure
    Notice,       // a notice of the server
    Prepare,      // a command converted and prepared for sending (full trace only)
    ParamValues,  // the parameter values sent (full trace only)
    RowData,      // rows received (full trace only)
    ClientCall,   // a call into the client library; text " . PQexec" etc. and the command
};

struct TraceEvent {
    TraceEventKind kind;
    int backendPid;         // the server process of the connection, 0 when none
    std::string_view text;  // already free of the password
};

class TraceSink {
  public:
    virtual ~TraceSink() = default;
    // Lets connections skip building texts that nobody reads (parameter values, rows).
    virtual bool Wants(TraceEventKind kind) const = 0;
    // Called on the thread of the connection that reports; must be safe from any thread.
    virtual void OnEvent(const TraceEvent& event) = 0;
};

// The flat-file trace: one readable, time-stamped line per event, flushed at once so a crash
// leaves the trace complete. The basic trace leaves out preparation, parameter values and row
// data; the full trace writes them too. Client-library call events are not written.
class SqlFileTrace final : public TraceSink {
  public:
    enum class Detail { Basic, Full };

    // Opens (appends to) the file, creating its folder. Throws DbError when that fails.
    SqlFileTrace(const std::filesystem::path& file, Detail detail);
    ~SqlFileTrace() override;
    SqlFileTrace(const SqlFileTrace&) = delete;
    SqlFileTrace& operator=(const SqlFileTrace&) = delete;

    // Logs/SQLMonitor/<program>-<pid as at least four upper-case hex digits>.txt beside the
    // program.
    static std::filesystem::path DefaultFile();

    bool Wants(TraceEventKind kind) const override;
    void OnEvent(const TraceEvent& event) override;

    const std::filesystem::path& File() const { return file_; }

  private:
    std::filesystem::path file_;
    Detail detail_;
    std::mutex mutex_;
    std::FILE* out_ = nullptr;
};

std::string_view TraceEventKindName(TraceEventKind kind);

}  // namespace mendrake
