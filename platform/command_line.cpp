/*
 * Holds the process arguments behind a mutex and parses them on request. They come from
 * /proc/self/cmdline at first use and are replaced when SetProcessArguments runs.
 */
#include "platform/command_line.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/thread_identity.h"

namespace mendrake {
namespace {

std::vector<std::string> ReadProcCmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        // Each argument ends in a NUL, so "prog\0-a\0" gives "prog" and "-a" and the loop stops at
        // the end without adding an empty one. An empty argument between two NULs is kept.
        const std::size_t end = raw.find('\0', start);
        args.push_back(raw.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

struct Arguments {
    std::mutex mutex;
    std::vector<std::string> values = ReadProcCmdline();
};

Arguments& State() {
    // Built at the first call, so initialisers of other source files can ask for the arguments
    // before main() whatever order they run in.
    static Arguments state;
    return state;
}

}  // namespace

void SetProcessArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    Arguments& state = State();
    {
        std::lock_guard lock(state.mutex);
        state.values = std::move(args);
    }
    MarkCurrentThreadAsMain();
}

std::vector<std::string> ProcessArguments() {
    Arguments& state = State();
    std::lock_guard lock(state.mutex);
    // The copy is made while the lock is held, so the caller's list is unaffected by a later
    // SetProcessArguments.
    return state.values;
}

ProgramOptions ProcessOptions() {
    return ParseProgramOptions(ProcessArguments(), SwitchUsers::Both);
}

}  // namespace mendrake
