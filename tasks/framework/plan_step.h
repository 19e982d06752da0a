#pragma once

#include <string>

namespace mendrake {

// One thing a task's run does, as its plan shows it before the run ("mendrake-cli -Plan"). Data
// rows derive their steps from the data they run; a row with code of its own declares them.
struct PlanStep {
    enum class Kind {
        Sql,           // `text`: a statement sent as it stands
        Script,        // `text`: a compiled-in script, sent as one command
        Call,          // `text`: another catalogue task, run in place
        TableDump,     // the server writes the result of `detail` to Logs/`text` (a pattern, %s
                       // the time stamp)
        FieldDump,     // one file per row of `detail` in the folder Logs/DBTableDump/`text`
        StopService,   // `text`: a service the task itself stops
        StartService,  // `text`: a service the task itself starts
        DeleteFolder,  // `text`: a folder below the installation folder, deleted with its content
        RunProgram,    // `text`: a program below the installation folder, `detail` its arguments
        LogsFile,      // `text`: a file the task itself writes under Logs (a pattern, %s the
                       // time stamp), `detail`: when it does
        Varies,        // `text`: a sentence on what depends on the data
    };
    Kind kind;
    std::string text;
    std::string detail = {};

    bool operator==(const PlanStep&) const = default;
};

}  // namespace mendrake
