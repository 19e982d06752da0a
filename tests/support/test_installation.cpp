#include "support/test_installation.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/task_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace mendrake::test {
namespace fs = std::filesystem;

namespace {

// With "stick" set, the first stop writes stop-pending and exits 0, a second stop finds that state
// and exits 1, and status then exits 153. A start does not look at the present state, so it also
// leaves stop-pending. With "fail" the start request itself exits 0, and the failure shows
// afterwards in the state and the exit code. A missing state file reads as an empty state, for
// which status exits 4.
constexpr const char* kStandInScript = R"SH(#!/bin/sh
# A scripted stand-in service: NAME ACTION; the state lives in the file NAME.state.
dir=$(dirname "$0")
name=$1
state_file="$dir/$name.state"
state=$(cat "$state_file" 2>/dev/null)
on() { cat "$dir/$name.on-$1" 2>/dev/null; }
# Every request that would change a service is recorded, whatever comes of it.
case "$2" in start|stop) echo "$name $2" >>"$dir/service-actions" ;; esac
case "$2" in
status)
    case "$state" in
    running) exit 0 ;;
    stopped) exit 3 ;;
    start-pending) exit 152 ;;
    stop-pending) exit 153 ;;
    *) exit 4 ;;
    esac ;;
stop)
    [ "$state" = stop-pending ] && exit 1
    case "$(on stop)" in
    refuse) exit 1 ;;
    stick) echo stop-pending >"$state_file" ;;
    *) echo stopped >"$state_file" ;;
    esac ;;
start)
    case "$(on start)" in
    refuse) exit 1 ;;
    fail) echo stopped >"$state_file"; echo 1320 >"$dir/$name.exitcode" ;;
    *) echo running >"$state_file" ;;
    esac ;;
exitcode)
    cat "$dir/$name.exitcode" 2>/dev/null || echo 0 ;;
*) exit 2 ;;
esac
)SH";

// Quotes a word for SplitCommandLine.
std::string Quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            // Nothing can be escaped between single quotes, so a quote closes the word, adds an
            // escaped quote and opens it again: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

// File names are appended to `folder` directly, so it must end with "/". The path of the script is
// built from folder_, which therefore has to stay declared before script_.
StandInServices::StandInServices(std::string folder)
    : folder_(std::move(folder)), script_(folder_ + "stand-in-service.sh") {
    WriteTextFile(script_, kStandInScript, 0755);
}

// Writes all the files of the service anew, so that a name used before starts without its old
// behaviours and exit code.
void StandInServices::Add(const std::string& name, const std::string& state) {
    SetState(name, state);
    OnStop(name, "");
    OnStart(name, "");
    std::error_code ec;
    // A failed start leaves this file and a later good start does not delete it, so it goes here.
    // With the error_code overload a failure does not throw.
    fs::remove(folder_ + name + ".exitcode", ec);
    // A name is listed once however often it is added; otherwise IniSections would write its
    // section twice.
    if (std::find(names_.begin(), names_.end(), name) == names_.end())
        names_.push_back(name);
}

void StandInServices::SetState(const std::string& name, const std::string& state) const {
    WriteTextFile(folder_ + name + ".state", state + "\n");
}

std::string StandInServices::State(const std::string& name) const {
    std::string state = ReadTextFile(folder_ + name + ".state");
    // Takes off the line end that SetState and the script's echo write, so that callers can
    // compare with plain "running".
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r'))
        state.pop_back();
    return state;
}

void StandInServices::OnStop(const std::string& name, const std::string& behaviour) const {
    // An empty behaviour falls to the default branch of the script, which stops the service at
    // once.
    WriteTextFile(folder_ + name + ".on-stop", behaviour);
}

void StandInServices::OnStart(const std::string& name, const std::string& behaviour) const {
    WriteTextFile(folder_ + name + ".on-start", behaviour);
}

std::vector<std::string> StandInServices::Actions() const {
    std::error_code ec;
    // The script creates this file with the first start or stop request, so no file means no
    // requests.
    if (!fs::exists(folder_ + "service-actions", ec))
        return {};
    return SplitLines(ReadTextFile(folder_ + "service-actions"));
}

void StandInServices::ClearActions() const {
    std::error_code ec;
    // The script appends with ">>", which creates the file again at the next request.
    fs::remove(folder_ + "service-actions", ec);
}

std::string StandInServices::CommandLine(const std::string& name, const std::string& action) const {
    // The path and the name are quoted, but the action is not: it must be one plain word.
    return "/bin/sh " + Quote(script_) + " " + Quote(name) + " " + action;
}

std::string StandInServices::IniSections() const {
    std::string text;
    for (const auto& name : names_) {
        text += "[Service " + name + "]\n";
        text += "Start=" + CommandLine(name, "start") + "\n";
        text += "Stop=" + CommandLine(name, "stop") + "\n";
        text += "Status=" + CommandLine(name, "status") + "\n";
        text += "ExitCode=" + CommandLine(name, "exitcode") + "\n";
    }
    return text;
}

TestInstallation::TestInstallation() : folder_("mendrake-install") {
    // Both paths derive from folder_, which exists by now. The mode of Logs is set by a separate
    // chmod because the mode of a new directory is cut by the umask.
    fs::create_directories(LogsDir());
    fs::create_directories(MarkerDir());
    // The database server writes COPY dumps here as its own account.
    ::chmod(LogsDir().c_str(), 0777);
}

std::string TestInstallation::AddProgram(const std::string& sourcePath) {
    // Only the file name is kept, so two sources of the same name share one target and the later
    // copy replaces the earlier one.
    const std::string target = Dir() + fs::path(sourcePath).filename().string();
    fs::copy_file(sourcePath, target, fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

void TestInstallation::AddSkyfoldExe() {
    WriteTextFile(Dir() + "Skyfold.exe", "");
}

void TestInstallation::RemoveSkyfoldExe() {
    fs::remove(Dir() + "Skyfold.exe");
}

void TestInstallation::WriteTkDBSrvrIni(const std::string& text) {
    WriteTextFile(Dir() + "TkDBSrvr.ini", text);
}

void TestInstallation::WriteMendrakeIni(const std::string& deployment,
                                        const std::string& serviceSections) {
    // The newline put after `deployment` ends its last line if the caller left it open, so
    // [Services] begins on a line of its own.
    WriteTextFile(Dir() + "Mendrake.ini",
                  "[Deployment]\n" + deployment + "\n[Services]\nBackend=command\nMarkerDir=" +
                      MarkerDir() + "\n\n" + serviceSections,
                  0600);
}

namespace {

std::string ShellQuote(const std::string& word) {
    return Quote(word);
}

std::string RandomHex(int bytes) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned char>(random.get());
        // Each byte gives two digits, the high half first: 0x3F becomes "3f", and 8 bytes make 16
        // characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Runs a bash script with pgcluster.sh loaded; throws with its output when it fails.
std::string RunClusterScript(const std::string& sourceDir, const std::string& body) {
    // With "set -e" and "pipefail" a failing step ends the script with a non-zero code, which
    // becomes the exception below, instead of letting later steps run on a half-made cluster.
    const std::string script =
        "set -euo pipefail\n. " + ShellQuote(sourceDir + "/scripts/lib/pgcluster.sh") + "\n" + body;
    const auto result = RunProgram({"/bin/bash", "-c", script});
    if (result.exitCode != 0) {
        throw std::runtime_error("cluster script failed (" + std::to_string(result.exitCode) +
                                 "): " + result.err + result.out);
    }
    return result.out;
}

}  // namespace

namespace {

std::string ConnInfo(const std::string& socketDir, int port, const std::string& database) {
    // libpq takes a host that begins with "/" as the folder of a Unix socket; the port then
    // selects the socket file in it. The quotes keep a folder with blanks in one value.
    return "host='" + socketDir + "' port=" + std::to_string(port) +
           " user=postgres dbname=" + database;
}

// Returns the first column of the first row at most: no element when there is no row, "" for NULL.
std::vector<std::string> Query(const std::string& conninfo, const std::string& sql) {
    // PQconnectdb hands out a connection object even when connecting fails, and that too must be
    // released with PQfinish.
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot connect: " + std::string(PQerrorMessage(conn.get())));
    }
    // Declared after the connection and so cleared before it is closed, also when an exception
    // leaves the function.
    std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQexec(conn.get(), sql.c_str()), PQclear);
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("SQL failed: " + sql + ": " + PQresultErrorMessage(res.get()));
    }
    std::vector<std::string> values;
    if (status == PGRES_TUPLES_OK && PQntuples(res.get()) > 0) {
        values.push_back(PQgetisnull(res.get(), 0, 0) ? "" : PQgetvalue(res.get(), 0, 0));
    }
    return values;
}

}  // namespace

namespace {

// "NAME=value" lines of the file that the cluster fixture wrote; empty without one.
std::map<std::string, std::string> ClusterFixture() {
    std::map<std::string, std::string> values;
    const char* dir = std::getenv("MENDRAKE_TEST_FIXTURES_DIR");
    if (dir == nullptr || *dir == '\0')
        return values;
    for (const auto& line : SplitLines(ReadTextFile(std::string(dir) + "/cluster.env"))) {
        // Only the first "=" separates, so a value may hold more of them: "password=a=b" gives
        // "a=b". Lines without one are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

}  // namespace

DedicatedCluster::DedicatedCluster(const std::string& sourceDir) : sourceDir_(sourceDir) {
    const auto fixture = ClusterFixture();
    // The fixture counts only when all three values are there. On the other path folder_ stays
    // null, which tells the destructor that the cluster is not its own.
    if (fixture.count("dir") == 0 || fixture.count("port") == 0 || fixture.count("password") == 0) {
        MakeOwnCluster();
        return;
    }
    dir_ = fixture.at("dir");
    port_ = std::stoi(fixture.at("port"));
    password_ = fixture.at("password");
    // Both statements below need a running server. They connect to the "postgres" database because
    // a session cannot drop the database it is connected to; FORCE ends sessions that others still
    // hold on it.
    EnsureRunning();
    // Each test program starts from the schema alone, whatever the one before it left.
    Query(ConnInfo(dir_ + "socket", port_, "postgres"),
          "DROP DATABASE IF EXISTS sf_zovir WITH (FORCE)");
    // Kept apart from the DROP: PQexec runs several statements of one string as a single
    // transaction, and PostgreSQL refuses to create or drop a database inside one.
    Query(ConnInfo(dir_ + "socket", port_, "postgres"),
          "CREATE DATABASE sf_zovir TEMPLATE sf_zovir_template OWNER \"Skyfold\"");
}

DedicatedCluster::DedicatedCluster(const std::string& sourceDir, const std::string& diskSize)
    : sourceDir_(sourceDir) {
    folder_ = std::make_unique<TempFolder>("mendrake-small-pg");
    disk_ = std::make_unique<SmallFileSystem>(folder_->Path(), diskSize);
    // When this throws, the destructor of the cluster does not run, but the members already built
    // are destroyed, the disk before the folder.
    if (!disk_->Mounted())
        throw std::runtime_error("A tmpfs cannot be mounted: " + disk_->Error());
    // Has to follow the mount, so that the data directory lands on the small file system and not
    // in the folder beneath it.
    MakeOwnCluster();
}

void DedicatedCluster::MakeOwnCluster() {
    // The constructor with a disk size has already made the folder and mounted on it; a new one
    // here would bypass that disk.
    if (!folder_)
        folder_ = std::make_unique<TempFolder>("mendrake-e2e-pg");
    const char* password = std::getenv("MENDRAKE_TEST_PASSWORD");
    // An unset or empty variable gives a random password, "e2e-" and 16 hex digits.
    password_ = password != nullptr && *password != '\0' ? password : "e2e-" + RandomHex(8);
    const std::string dir = folder_->Path();
    dir_ = dir;
    const std::string out =
        RunClusterScript(sourceDir_,
                         "ensure_postgres_user\n"
                         "dir=" +
                             ShellQuote(dir) +
                             "\n"
                             "make_dedicated_cluster \"$dir\" sf_zovir " +
                             ShellQuote(password_) + " " +
                             ShellQuote(sourceDir_ + "/scripts/sql/skyfold_schema.sql"));
    // The script must print the port first on its standard output. RunProgram keeps standard error
    // apart, so messages there do not disturb the number; std::stoi throws when there is none.
    port_ = std::stoi(out);
}

DedicatedCluster::~DedicatedCluster() {
    if (!folder_)
        return;  // the fixture's: it stays for the next test program
    // The server stops before the unmount, since its open files would keep the file system busy.
    // Exceptions end here because one that left a destructor would terminate the test program.
    try {
        RunClusterScript(sourceDir_, "pg_cluster_stop " + ShellQuote(dir_ + "data"));
    } catch (const std::exception&) {
        // The folder goes anyway.
    }
    // Explicit, though the reverse order of declaration would also destroy the disk before the
    // folder.
    disk_.reset();
}

std::string DedicatedCluster::ServiceCommand(const std::string& action) const {
    // Quoted because this text is split into words later; Running and EnsureRunning pass the same
    // path as a separate argument and need no quotes.
    return "/bin/bash " + Quote(dir_ + "service.sh") + " " + action;
}

bool DedicatedCluster::Running() const {
    // Only exit code 0 means running; a stopped server and a failing script both count as not
    // running.
    return RunProgram({"/bin/bash", dir_ + "service.sh", "status"}).exitCode == 0;
}

void DedicatedCluster::EnsureRunning() const {
    if (Running())
        return;
    const auto result = RunProgram({"/bin/bash", dir_ + "service.sh", "start"});
    if (result.exitCode != 0)
        throw std::runtime_error("cannot start the cluster: " + result.err);
}

void DedicatedCluster::Exec(const std::string& sql) const {
    // Rows are dropped, but an SQL error still throws from Query.
    Query(ConnInfo(dir_ + "socket", port_, kDatabase), sql);
}

std::string DedicatedCluster::Scalar(const std::string& sql) const {
    const auto values = Query(ConnInfo(dir_ + "socket", port_, kDatabase), sql);
    return values.empty() ? "" : values.front();
}

// Starts the child with three pipes, collects both outputs until they reach their end, and only
// then reaps it. `argv` must hold at least the program.
ProgramOutput RunProgram(const std::vector<std::string>& argv, const std::string& input) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the child from inheriting the parent's ends. If it held in[1] itself, it
    // would never see the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 0, 1 and 2 survive into
    // the program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn; the list must end with a
    // null pointer.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent then closes its copies of the child's ends. While it held out[1] or err[1], the
    // reads below would never meet the end of the file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    if (!input.empty()) {
        [[maybe_unused]] auto written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);

    ProgramOutput result;
    // Both pipes are watched together: reading one to its end first would leave the child stuck as
    // soon as the other one was full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN, so any event leads to a read, which
            // then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so a finished pipe drops out while the other
                // goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports as in a shell: SIGKILL, signal 9, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null in place of pipes, nobody has to read the output and the program cannot block
    // on a full pipe.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Nothing was started in this case, so there is no child to reap, and the destructor of a
    // half-built object does not run.
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() {
    // After a Wait pid_ is 0 and nothing is left to do. Otherwise SIGKILL, which a program cannot
    // catch, makes sure that the wait ends.
    if (pid_ > 0) {
        Signal(SIGKILL);
        Wait();
    }
}

void BackgroundProgram::Signal(int signal) const {
    // The check matters: kill with process id 0 would signal the whole process group of the test.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

int BackgroundProgram::Wait() {
    if (pid_ > 0) {
        int status = 0;
        // A signal handled by the test may interrupt the wait, which then has to start again.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A reaped process id may be given to another process, so it is forgotten here. Later
        // calls return the stored code.
        pid_ = 0;
    }
    return exitCode_;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end opens no further line: "a\n" gives one line, while "a\n\nb" gives "a", ""
    // and "b".
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        // For a last line without LF this is one past the size, which ends the loop.
        start = end + 1;
    }
    return lines;
}

}  // namespace mendrake::test

namespace mendrake::test {

std::string ProgramBuildDateText(const std::string& programPath) {
    const std::string bytes = ReadTextFile(programPath);
    static constexpr std::string_view kMarker = "MENDRAKE-LINK-STAMP:";
    const auto at = bytes.find(kMarker);
    if (at == std::string::npos)
        throw std::runtime_error(programPath + " carries no link-time stamp");
    const auto end = bytes.find(';', at);
    // The stamp is the decimal number between the marker and ";", in seconds since 1970. The
    // marker has 20 characters, so if it is found at 100 and ";" at 130, the 10 characters from
    // 120 on are read.
    const long long seconds =
        std::stoll(bytes.substr(at + kMarker.size(), end - at - kMarker.size()));
    return FormatWindowDateTime(
        std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

}  // namespace mendrake::test
