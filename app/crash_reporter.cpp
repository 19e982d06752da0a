/*
 * Turns a failure into a text report appended to one capped log file. A fatal signal enters
 * OnFatalSignal, an uncaught exception enters OnTerminate, and a caught failure is passed to
 * ReportCaughtFailure. The last two go through CrashReportWriter, which may allocate and lock; the
 * signal path works from static buffers that InstallCrashReporter fills beforehand. Both paths
 * share AddReportHeader, MakeFolderFor and AppendCapped, so these must stay usable inside a signal
 * handler. g_fatalReportState admits one fatal report per process, which also keeps the abort at
 * the end of OnTerminate from producing a second one.
 */
#include "app/crash_reporter.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <link.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <typeinfo>
#include <vector>

#include "build_info.h"
#include "platform/program_path.h"
#include "runtime/build_stamp.h"

namespace mendrake {
namespace {

// Everything below that a signal handler touches is async-signal-safe: no allocation, no locks,
// no stdio; text goes into caller-provided storage and out with write(2).

// Append-only text in storage owned by the caller. Text beyond the capacity is dropped.
class TextSink {
  public:
    TextSink(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

    // Text that does not fit is cut in the middle, not refused as a whole: with 3 bytes left,
    // "abcd" leaves "abc".
    void Add(std::string_view text) {
        for (char c : text) {
            if (length_ == capacity_)
                return;
            data_[length_++] = c;
        }
    }
    // Digits come out lowest first and are then added in reverse: 7 with minWidth 3 is stored as
    // 7, 0, 0 and added as "007". A 64-bit value has at most 20 digits, so the buffer holds it;
    // minWidth must not exceed 24.
    void AddDecimal(std::uint64_t value, int minWidth = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n < minWidth)
            digits[n++] = '0';
        while (n > 0)
            Add(std::string_view(&digits[--n], 1));
    }
    void AddHex(std::uintptr_t value) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // Two hex digits a byte, so the largest address fits exactly.
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        Add("0x");
        while (n > 0)
            Add(std::string_view(&digits[--n], 1));
    }
    // The view points into the caller's storage and has no terminating null.
    std::string_view View() const { return {data_, length_}; }

  private:
    char* data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// "2026-12-15 02:55:00.123 +0100": the local time of the report, from a UTC instant and the
// offset of the local zone. Computed by hand so that a signal handler may use it.
void AddTimeStamp(TextSink& out, const timespec& now, long utcOffsetSeconds) {
    const long long local = static_cast<long long>(now.tv_sec) + utcOffsetSeconds;
    long long days = local / 86400;
    long long secondOfDay = local % 86400;
    // Division truncates towards zero, so an instant before 1970 needs a step back. With tv_sec 0
    // and an offset of -3600, local is -3600, which becomes second 82800 of day -1: 1969-12-31
    // 23:00.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Civil date from a day count since 1970-01-01 (proleptic Gregorian calendar).
    const long long z = days + 719468;
    // An era is 400 years, or 146097 days. Years are counted from 1 March here, which puts the
    // leap day at the end of a year and keeps it out of the month arithmetic.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month 0 is March. Day -1 from above gives dayOfYear 305, monthIndex 9 and day 31, so
    // December; January and February are indexes 10 and 11 and belong to the next calendar year,
    // hence the 1 added below.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    out.AddDecimal(static_cast<std::uint64_t>(year), 4);
    out.Add("-");
    out.AddDecimal(static_cast<std::uint64_t>(month), 2);
    out.Add("-");
    out.AddDecimal(static_cast<std::uint64_t>(day), 2);
    out.Add(" ");
    out.AddDecimal(static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    out.Add(":");
    out.AddDecimal(static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    out.Add(":");
    out.AddDecimal(static_cast<std::uint64_t>(secondOfDay % 60), 2);
    out.Add(".");
    out.AddDecimal(static_cast<std::uint64_t>(now.tv_nsec / 1000000), 3);
    out.Add(utcOffsetSeconds < 0 ? " -" : " +");
    // The sign is already written, so the digits come from the absolute value: -12600 gives "
    // -0330".
    const long offset = utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds;
    out.AddDecimal(static_cast<std::uint64_t>(offset / 3600), 2);
    out.AddDecimal(static_cast<std::uint64_t>(offset / 60 % 60), 2);
}

// localtime_r may take locks and read zone data, so the signal path uses the value stored at
// installation instead of calling this.
long CurrentUtcOffsetSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

// Allocates, so the signal handler reads a copy made at installation. Each line ends with a
// newline because AddReportHeader puts its next field straight after it.
std::string ProgramIdentity() {
    std::string identity = "program      : " + ProgramFilePath() + "\n";
    identity += "version      : " + VersionAndBuildText() + "\n";
    return identity;
}

// The header every report starts with; the stack follows it.
void AddReportHeader(TextSink& out, std::string_view identity, long utcOffsetSeconds,
                     std::string_view kind, std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Linux thread names take at most 16 bytes with their null; the zeroed spare byte keeps the
    // text terminated even if the call fails.
    char threadName[17] = {};
    prctl(PR_GET_NAME, threadName, 0, 0, 0);

    out.Add("--------------------------------------------------------------------------------\n");
    out.Add("date/time    : ");
    AddTimeStamp(out, now, utcOffsetSeconds);
    out.Add("\n");
    out.Add(identity);
    out.Add("process id   : ");
    out.AddDecimal(static_cast<std::uint64_t>(getpid()));
    out.Add("\nthread       : ");
    out.AddDecimal(static_cast<std::uint64_t>(syscall(SYS_gettid)));
    out.Add(" (");
    out.Add(threadName);
    out.Add(")\nkind         : ");
    out.Add(kind);
    out.Add("\nmessage      : ");
    out.Add(message);
    out.Add("\nstack        :\n");
}

// write may take just part of the text, so the loop goes on with the rest. An interrupted call is
// repeated; a return of 0 counts as failure, as repeating it could loop forever.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends `report` to the file unless that would take it past `cap`.
CrashReportResult AppendCapped(const char* path, std::string_view report, std::uint64_t cap) {
    // O_APPEND keeps earlier reports, and O_NOFOLLOW makes the open fail when the last part of the
    // path is a symbolic link. No stream is used, since stdio is barred in a signal handler.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return CrashReportResult::Failed;
    struct stat info {};
    CrashReportResult result = CrashReportResult::Written;
    if (fstat(fd, &info) != 0) {
        result = CrashReportResult::Failed;
    } else if (static_cast<std::uint64_t>(info.st_size) + report.size() > cap) {
        result = CrashReportResult::OverCap;
    } else if (!WriteAll(fd, report)) {
        result = CrashReportResult::Failed;
    }
    close(fd);
    return result;
}

// Creates the folders on the way to `filePath`; those that exist stay as they are.
void MakeFolderFor(const char* filePath) {
    char folder[4096];
    for (std::size_t i = 0; filePath[i] != '\0' && i < sizeof folder - 1; ++i) {
        if (filePath[i] == '/' && i > 0) {
            // Ends the string here for mkdir; the assignment below puts the slash back.
            folder[i] = '\0';
            mkdir(folder, 0755);
        }
        folder[i] = filePath[i];
    }
}

// --- the process-wide reporter ---

// The state the fatal-signal handler reads, prepared by InstallCrashReporter.
struct SignalContext {
    char reportPath[4096] = {};
    char identity[4096] = {};
    // The identity is stored without a terminating null, so this length is what bounds it.
    std::size_t identityLength = 0;
    long utcOffsetSeconds = 0;
    std::uintptr_t programBias = 0;  // load address of the program; frame offsets are relative
    std::uintptr_t programBegin = 0;
    std::uintptr_t programEnd = 0;
    char message[256] = {};
    // Kept in static storage because a buffer of this size would use up the whole alternate stack.
    char report[64 * 1024] = {};
};
SignalContext g_signal;

// 0: no fatal report yet, 1: one is being written, 2: written (or given up).
std::atomic<int> g_fatalReportState{0};

// Null until InstallCrashReporter runs. The signal path does not use it, as the interrupted thread
// might hold its mutex.
CrashReportWriter* g_writer = nullptr;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Must have room for the handler's deepest calls, including the 4096-byte path buffer in
// MakeFolderFor.
alignas(16) char g_alternateStack[64 * 1024];

std::string_view SignalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGABRT:
            return "SIGABRT (abort)";
        default:
            return "fatal signal";
    }
}

void WriteFatalSignalReport(int signal, const siginfo_t* info) {
    TextSink message(g_signal.message, sizeof g_signal.message);
    message.Add(SignalName(signal));
    // A fault (not a signal sent by kill or raise) carries the address that caused it.
    const bool fault = info != nullptr && info->si_code > 0;
    // SIGABRT is left out because it does not come from a faulting address.
    if (fault && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL)) {
        message.Add(" at address ");
        message.AddHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    TextSink body(g_signal.report, sizeof g_signal.report);
    AddReportHeader(body, std::string_view(g_signal.identity, g_signal.identityLength),
                    g_signal.utcOffsetSeconds, "fatal signal", message.View());

    // Raw frames only: turning addresses into names is not safe here. Frames inside the
    // program carry their offset for addr2line.
    boost::stacktrace::frame::native_frame_ptr_t frames[64];
    // The dump ends with a zero frame that is included in the count, which is why the loop stops
    // at address 0.
    const std::size_t count = boost::stacktrace::safe_dump_to(0, frames, sizeof frames);
    for (std::size_t i = 0; i < count && i < 64; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (address == 0)
            break;
        body.Add(" ");
        body.AddDecimal(i);
        body.Add("# ");
        body.AddHex(address);
        if (address >= g_signal.programBegin && address < g_signal.programEnd) {
            body.Add(" (program+");
            // Subtracting the load bias gives the address as the program's file has it:
            // 0x555555555234 with bias 0x555555554000 prints as "program+0x1234".
            body.AddHex(address - g_signal.programBias);
            body.Add(")");
        }
        body.Add("\n");
    }
    MakeFolderFor(g_signal.reportPath);
    AppendCapped(g_signal.reportPath, body.View(), kCrashReportFileCap);
}

void OnFatalSignal(int signal, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    int expected = 0;
    // The exchange from 0 to 1 succeeds for one caller, which then owns the static message and
    // report buffers. After OnTerminate the state is 2, so its SIGABRT skips both the report and
    // the wait.
    if (g_fatalReportState.compare_exchange_strong(expected, 1)) {
        WriteFatalSignalReport(signal, info);
        g_fatalReportState.store(2);
    } else {
        // Another thread is writing the report: let it finish before the process goes.
        for (int i = 0; i < 50 && g_fatalReportState.load() == 1; ++i) {
            timespec pause{0, 100 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    // Die as the program would have without us: default action, signal raised again (it is
    // delivered when the handler returns; a fault repeats at the faulting instruction).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
    errno = savedErrno;
}

// The message is built before the state is claimed. If another thread is already writing a fatal
// report, nothing is written here, and the SIGABRT from abort then waits for that thread in
// OnFatalSignal.
void OnTerminate() {
    std::string message = "std::terminate called without an active exception";
    if (std::current_exception())
        message = DescribeCurrentException();
    int expected = 0;
    if (g_fatalReportState.compare_exchange_strong(expected, 1)) {
        if (g_writer != nullptr) {
            g_writer->Write("uncaught exception", message,
                            boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, 64)));
        }
        g_fatalReportState.store(2);
    }
    std::abort();
}

int FindProgramRange(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/) {
    // The first object listed is the program itself.
    std::uintptr_t begin = UINTPTR_MAX;
    std::uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        // The lowest start and highest end over the loadable segments make one range. Without such
        // a segment both ends become 0, and no frame is marked as the program's.
        begin = std::min<std::uintptr_t>(begin, info->dlpi_addr + header.p_vaddr);
        end = std::max<std::uintptr_t>(end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    g_signal.programBias = info->dlpi_addr;
    g_signal.programBegin = begin == UINTPTR_MAX ? 0 : begin;
    g_signal.programEnd = end;
    // A nonzero result stops dl_iterate_phdr, so the libraries listed later do not overwrite the
    // range.
    return 1;
}

}  // namespace

CrashReportWriter::CrashReportWriter(std::string filePath, std::uint64_t cap)
    : filePath_(std::move(filePath)), cap_(cap) {}

CrashReportResult CrashReportWriter::Write(std::string_view kind, std::string_view message,
                                           std::string_view stack) {
    try {
        std::string key;
        // The key leaves out time and thread, so the same failure happening later, or on another
        // thread, still counts as a repeat.
        key.append(kind).append("\n").append(message).append("\n").append(stack);
        const std::size_t hash = std::hash<std::string>{}(key);

        // The sink drops what does not fit, so the storage grows with the message and adds 16 KiB
        // for the other header fields. The stack is appended to the string afterwards and has no
        // such limit.
        std::vector<char> headerStorage(message.size() + 16 * 1024);
        TextSink header(headerStorage.data(), headerStorage.size());
        AddReportHeader(header, ProgramIdentity(), CurrentUtcOffsetSeconds(), kind, message);
        std::string report(header.View());
        report.append(stack);
        if (!report.empty() && report.back() != '\n')
            report += '\n';

        // The report is built before locking; the lock covers the repeat check, the append and the
        // insert together, so two threads with the same failure cannot both write it.
        std::lock_guard lock(mutex_);
        if (written_.contains(hash))
            return CrashReportResult::Duplicate;
        MakeFolderFor(filePath_.c_str());
        const CrashReportResult result = AppendCapped(filePath_.c_str(), report, cap_);
        // Remembered only once written: a report refused for the cap or a failed write may be
        // tried again.
        if (result == CrashReportResult::Written)
            written_.insert(hash);
        return result;
    } catch (...) {
        return CrashReportResult::Failed;
    }
}

// The set of written reports is kept, so a failure already reported is not repeated in the new
// file.
void CrashReportWriter::SetFilePath(std::string filePath) {
    std::lock_guard lock(mutex_);
    filePath_ = std::move(filePath);
}

std::string CrashReportWriter::FilePath() const {
    std::lock_guard lock(mutex_);
    return filePath_;
}

// The signal context is filled before the handlers are set, because a signal may arrive as soon as
// sigaction returns.
void InstallCrashReporter(const std::string& logsDir) {
    const std::string path = logsDir + kCrashReportFileName;
    if (g_writer == nullptr) {
        g_writer = new CrashReportWriter(path);  // lives as long as the process
    } else {
        g_writer->SetFilePath(path);
    }

    path.copy(g_signal.reportPath, sizeof g_signal.reportPath - 1);
    // copy adds no terminating null. A path of 5000 characters is cut to 4095 and ended at index
    // 4095.
    g_signal.reportPath[std::min(path.size(), sizeof g_signal.reportPath - 1)] = '\0';
    const std::string identity = ProgramIdentity();
    g_signal.identityLength = identity.copy(g_signal.identity, sizeof g_signal.identity);
    g_signal.utcOffsetSeconds = CurrentUtcOffsetSeconds();
    dl_iterate_phdr(FindProgramRange, nullptr);
    // Resolve the unwinder now: its first use loads libgcc_s, which a signal handler must not.
    boost::stacktrace::frame::native_frame_ptr_t warmUp[4];
    boost::stacktrace::safe_dump_to(0, warmUp, sizeof warmUp);

    std::set_terminate(OnTerminate);

    // A stack overflow leaves no stack to run the handler on: give the installing thread a
    // spare one.
    stack_t spare{};
    spare.ss_sp = g_alternateStack;
    spare.ss_size = sizeof g_alternateStack;
    sigaltstack(&spare, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO passes the handler the fault's code and address; SA_ONSTACK makes it run on the
    // spare stack where the thread has one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

// Leaves g_fatalReportState alone, so a later fatal failure still gets its report. The try also
// covers building the stack text, which allocates before Write is entered.
CrashReportResult ReportCaughtFailure(std::string_view kind, std::string_view message) {
    if (g_writer == nullptr)
        return CrashReportResult::Failed;
    try {
        return g_writer->Write(kind, message,
                               boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, 64)));
    } catch (...) {
        return CrashReportResult::Failed;
    }
}

std::string DescribeCurrentException() {
    try {
        // Rethrowing reveals the type of the exception in flight. With none in flight this would
        // call std::terminate, so OnTerminate checks first.
        throw;
    } catch (const std::exception& e) {
        return boost::core::demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        // For types outside std::exception there is no text, just the type: throw 42 gives "int".
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? boost::core::demangle(type->name()) : "unknown exception";
    }
}

}  // namespace mendrake
