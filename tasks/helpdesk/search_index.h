#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace mendrake {

class TMendrakeTasksBase;

// One of the suite's full-text search indexes: its search service, the folders of its store
// (below the installation folder) and the program that fills it anew.
struct SearchIndexSite {
    std::string_view taskName;   // "RebuildHelpDeskSearchIndex"
    std::string_view service;    // "TalvekHelpDeskSearch"
    std::string_view logFolder;  // "Logs/HelpDesk/ElasticSearch"
    std::string_view dataFolder;
    std::string_view program;  // "HelpDesk/bin/Talvek.Helpdesk.exe"
    std::string_view word;     // "HelpDesk" in "Rebuilding HelpDesk search index..."
};

inline constexpr SearchIndexSite kHelpDeskSearchIndex{
    "RebuildHelpDeskSearchIndex",       "TalvekHelpDeskSearch",
    "Logs/HelpDesk/ElasticSearch",      "HelpDesk/elasticsearch/data",
    "HelpDesk/bin/Talvek.Helpdesk.exe", "HelpDesk"};

inline constexpr SearchIndexSite kWebSearchIndex{
    "RebuildWebSearchIndex",  "TalvekSkyfoldWebSearch",         "Logs/Web/ElasticSearch",
    "Web/elasticsearch/data", "Web/bin/Talvek.Skyfold.Web.exe", "Web"};

// How long the search service may take to stop or to start.
inline constexpr int kSearchServiceWaitSeconds = 120;

// How long a cancelled rebuild program has after SIGTERM to close its index files before it and
// its process group get SIGKILL.
inline constexpr std::chrono::milliseconds kRebuildStopGrace{5000};

// A step of a rebuild that failed; the message names the first one.
class SearchIndexRebuildError : public Error {
  public:
    using Error::Error;
};

// "(ExitCode=0x%.8X/%u/%d)": the program's exit code as eight hexadecimal digits, unsigned and
// signed, so a code with the high bit set (an unhandled exception's) shows as a negative number.
std::string ExitCodeText(std::uint32_t code);

// Stops the search service, deletes its log and data folders, starts it again and runs the
// program with "search-index:rebuild". Every step is logged as it happens. A service that does
// not stop ends the rebuild at once; once it is stopped, the start is attempted whatever failed
// in between, and each later step still runs. Raises SearchIndexRebuildError naming the first
// failed step after the last step that ran, so a task that ends normally has a fresh index.
void RebuildSearchIndex(TMendrakeTasksBase& tasks, const SearchIndexSite& site,
                        const std::string& installDir);

}  // namespace mendrake
