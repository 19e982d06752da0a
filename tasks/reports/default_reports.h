#pragma once

// The default report categories and definitions that the suite installs, as the compiled-in
// dump SFREPORTSFULLDUMP holds them for each language of the suite.

#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

struct DefaultReportDefinition {
    int reportType = 0;
    std::string reportName;
    std::string definition;  // report XML, UTF-8, ending with CR LF
};

struct DefaultReportCategory {
    int reportType = 0;
    std::string categoryName;
    std::vector<DefaultReportDefinition> definitions;
};

// The categories of one language, in the dump's order. Every member is read with its type
// checked: a dump that lacks one fails with its path ("EN[3].reportDefinitions[0].reportName"),
// and so does a language the dump has no member for. Nothing is read from the database here, so
// a bad dump stops a restore before it writes.
std::vector<DefaultReportCategory> ReadDefaultReports(std::string_view dumpText,
                                                      std::string_view language);

// The same from the compiled-in SFREPORTSFULLDUMP.
std::vector<DefaultReportCategory> DefaultReportsFor(std::string_view language);

}  // namespace mendrake
