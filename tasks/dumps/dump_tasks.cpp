/*
 * Builds the catalogue rows for the dump tasks; no query runs here, as each row just carries the
 * constants its task later works with. Table dumps pair a file name pattern with a SELECT whose
 * result the server writes as CSV, while field dumps name a folder, table, key column, value
 * column and filter for DumpFieldToFiles. BuildTaskCatalogue puts the rows in declared order, so
 * their order here is free, but a task name that is undeclared or defined twice is an error.
 */
#include "tasks/dumps/dump_tasks.h"

#include "tasks/framework/task_rows.h"

namespace mendrake {

// The field dump strings are pasted unquoted into SQL, so they must stay program constants:
// "editversion=false" becomes the WHERE condition, and an empty filter adds none. The key must fit
// 32 bits because it names the file: hosts row 31 goes to DBTableDump/Hosts/ID_0000001F.txt, and a
// later dump replaces that file. Each pattern needs its one "%s" for the time stamp, and
// DumpPrintCost adds a suffix per table to keep its three files apart.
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
        FieldDumpTask("DumpHWInfo",
                      "Writes the details XML of every current hardware inventory to a file per "
                      "row in Logs/DBTableDump/HardwareInventory.",
                      {"HardwareInventory", "hardwareinventory", "hardwareinventoryid",
                       "detailsxml", "editversion=false"}),
        FieldDumpTask(
            "DumpSysInfo",
            "Writes the details XML of every system inventory to a file per row in "
            "Logs/DBTableDump/SystemInventory.",
            {"SystemInventory", "systeminventory", "systeminformationid", "xmldetails", ""}),
        FieldDumpTask("DumpHostsMiscProperties",
                      "Writes the MiscProperties of every host to a file per row in "
                      "Logs/DBTableDump/Hosts.",
                      {"Hosts", "hosts", "id", "MiscProperties", ""}),
        FieldDumpTask("DumpMibSrc",
                      "Writes the text of every MIB source to a file per row in "
                      "Logs/DBTableDump/MibSrc.",
                      {"MibSrc", "MibSrc", "id", "text_", ""}),
        FieldDumpTask("DumpSnapshots",
                      "Writes the data of every snapshot to a file per row in "
                      "Logs/DBTableDump/snapshots.",
                      {"snapshots", "snapshots", "id", "snapdata", ""}),
    };
}

}  // namespace mendrake
