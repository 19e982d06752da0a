#include "tasks/dumps/dump_tasks.h"

#include "tasks/framework/task_rows.h"

namespace mendrake {

std::vector<TaskDefinition> DumpTasks() {
    return {
        TableDumpTask("DumpUsers", "Writes the Users table to Logs as a CSV file.",
                      {{"DumpUsers - %s.txt", "SELECT * FROM Users"}}),
        TableDumpTask("DumpHosts", "Writes the Hosts table to Logs as a CSV file.",
                      {{"DumpHosts - %s.txt", "SELECT * FROM Hosts"}}),
        TableDumpTask("DumpMaps", "Writes the Maps table to Logs as a CSV file.",
                      {{"DumpMaps - %s.txt", "SELECT * FROM Maps"}}),
        TableDumpTask("DumpApplication", "Writes the Application table to Logs as a CSV file.",
                      {{"DumpApplication - %s.txt", "SELECT * FROM Application"}}),
        TableDumpTask("DumpApplicationTemplate",
                      "Writes the ApplicationTemplate table to Logs as a CSV file.",
                      {{"DumpApplicationTemplate - %s.txt", "SELECT * FROM ApplicationTemplate"}}),
        TableDumpTask("DumpPrintCost",
                      "Writes the Printers, PrintCost and PaperCost tables to Logs as CSV files.",
                      {{"DumpPrintCost - %s - Printers.txt", "SELECT * FROM Printers"},
                       {"DumpPrintCost - %s - PrintCost.txt", "SELECT * FROM PrintCost"},
                       {"DumpPrintCost - %s - PaperCost.txt", "SELECT * FROM PaperCost"}}),
    };
}

}  // namespace mendrake
