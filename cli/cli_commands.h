#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/program_switches.h"

namespace mendrake::cli {

class RunOutput;

// Exit statuses of mendrake-cli.
inline constexpr int kExitSuccess = 0;        // the run ended without an ERROR line
inline constexpr int kExitRunFailed = 1;      // the run ended with an ERROR line
inline constexpr int kExitRefused = 2;        // start-up refusal or wrong use; nothing ran
inline constexpr int kExitCheckWarnings = 3;  // -Check: warnings only

// The usage: the forms of the command line, then every switch of the switch table the CLI takes
// on a line of its own (two blanks, the switch with what it takes and its other spellings, the
// text), then the exit statuses. The manual page and the shell completion are read from it.
void PrintUsage(std::ostream& out);

// "--version": the program name, the four-number version and the UTC build time on one line.
void PrintVersion(std::ostream& out);

// "-List": the catalogue, one task a line with its description, in declared order.
void PrintTaskList(std::ostream& out);

// "-EncryptDBPassword": reads one password line from `in` (without echo on a terminal) and
// prints the Base64 text for EncryptedDBPassword under the configured passphrase.
int EncryptDBPassword(std::istream& in, std::ostream& out, std::ostream& err);

// "-DecryptServerConfig": prints the configured database's server configuration, decrypted, as
// indented JSON for support to read. Private keys show as "<redacted>" unless "-ShowSecrets" is
// given; the passphrase and key suffix are never printed.
int DecryptServerConfig(int argc, char** argv, const ProgramOptions& options, std::ostream& out,
                        std::ostream& err);

// A name that is not in the catalogue ("!" in front for a trial): the message a run gives, then
// up to three names it was likely meant to be ("did you mean DBVacuumAnalyze?") on `err`.
// Returns whether the name was refused; "DevForm" is left to the caller.
bool RefuseUnknownTask(const std::string& taskName, std::ostream& err);

// "-Plan TASKNAME": prints what a run of the task would do (the service step, the statements with
// their table locks, the files, programs and folders, whether "!" is allowed) without connecting
// to the database or asking a service manager anything. A name not in the catalogue is refused
// with the message a run gives, on `err`, and kExitRefused. `json`: one JSON object instead
// (cli/plan_json.h).
int PrintPlan(const std::string& taskName, bool json, std::ostream& out, std::ostream& err);

// "-Check TASKNAME": starts the database service if it is stopped (no other service is touched),
// connects and prints the figures and findings of the checks a run of the task makes before its
// first statement (cli/check_command.h; `json`: one JSON object, and what is said on the way
// goes to `err`). kExitSuccess when nothing is in the way, kExitRunFailed when the run would be
// refused or the checks could not be made, kExitCheckWarnings for warnings only.
int CheckTask(int argc, char** argv, const std::string& taskName, bool json, std::ostream& out,
              std::ostream& err);

// The task name: the one argument that is not a switch ("-" or "/" in front), trimmed. Empty
// when there is none; `error` is set when there are several.
std::string TaskNameFromArguments(const std::vector<std::string>& arguments, std::string& error);

// Runs one task as the window would, giving the window lines to `output` as they come;
// start-up refusals go to `err`.
int RunTask(int argc, char** argv, const std::string& taskName, RunOutput& output,
            std::ostream& err);

}  // namespace mendrake::cli
