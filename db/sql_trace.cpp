/*
 * Appends the trace events of connections to a text file. The constructor opens and checks the
 * file as a descriptor and only then wraps it in the stdio stream out_, which is never null once
 * construction succeeds. OnEvent filters by Wants, builds the whole line in local storage and
 * takes mutex_ just to write it. The destructor closes the stream, so no thread may still be
 * reporting by then.
 */
#include "db/sql_trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "db/db_errors.h"
#include "platform/local_time.h"
#include "platform/program_path.h"

namespace mendrake {

std::string_view TraceEventKindName(TraceEventKind kind) {
    switch (kind) {
        case TraceEventKind::Connect:
            return "Connect";
        case TraceEventKind::Disconnect:
            return "Disconnect";
        case TraceEventKind::Transaction:
            return "Transaction";
        case TraceEventKind::Execute:
            return "Execute";
        case TraceEventKind::Error:
            return "Error";
        case TraceEventKind::Notice:
            return "Notice";
        case TraceEventKind::Prepare:
            return "Prepare";
        case TraceEventKind::ParamValues:
            return "Params";
        case TraceEventKind::RowData:
            return "Data";
        case TraceEventKind::ClientCall:
            return "Vendor";
    }
    return "?";
}

SqlFileTrace::SqlFileTrace(const std::filesystem::path& file, Detail detail)
    : file_(file), detail_(detail) {
    std::error_code ec;
    // The error code is not looked at: without the folder the open below fails and throws.
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Under Logs, which the database server's account may write to: no link is followed and
    // only a regular file is appended to.
    const int fd = ::open(
        file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so the file examined is the one
    // written to.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        throw DbError("Cannot open the SQL trace file " + file_.string() + ": not a regular file");
    }
    // Non-blocking mode matters only for the open, which could otherwise wait on a FIFO without a
    // reader.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor, and fclose closes both.
    out_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (out_ == nullptr) {
        if (fd >= 0)
            ::close(fd);
        throw DbError("Cannot open the SQL trace file " + file_.string() + ": " +
                      std::strerror(errno));
    }
}

SqlFileTrace::~SqlFileTrace() {
    if (out_ != nullptr)
        std::fclose(out_);
}

std::filesystem::path SqlFileTrace::DefaultFile() {
    char pid[16];
    // Process 255 gives "00FF", and 70000 gives "11170".
    std::snprintf(pid, sizeof pid, "%04X", static_cast<unsigned>(getpid()));
    return std::filesystem::path(ProgramDir()) / "Logs" / "SQLMonitor" /
           (ProgramFileName() + "-" + pid + ".txt");
}

bool SqlFileTrace::Wants(TraceEventKind kind) const {
    switch (kind) {
        case TraceEventKind::ClientCall:
            return false;
        case TraceEventKind::Prepare:
        case TraceEventKind::ParamValues:
        case TraceEventKind::RowData:
            return detail_ == Detail::Full;
        // A kind added to the enum lands here and is written in the basic trace too, unless it
        // gets a case above.
        default:
            return true;
    }
}

void SqlFileTrace::OnEvent(const TraceEvent& event) {
    if (!Wants(event.kind))
        return;
    std::string line = FormatLocalTimestampMs(std::chrono::system_clock::now());
    char ids[64];
    // The longest result, with a 64-bit long, is 49 characters and the terminator, so 64 bytes are
    // enough.
    std::snprintf(ids, sizeof ids, " [tid %ld, backend %d] ",
                  static_cast<long>(syscall(SYS_gettid)), event.backendPid);
    line += ids;
    line += TraceEventKindName(event.kind);
    line += ": ";
    line += event.text;
    line += '\n';
    // One write under the lock keeps lines of different threads apart. The time was taken before
    // it, so neighbouring lines can be slightly out of time order.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

}  // namespace mendrake
