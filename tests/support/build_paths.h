#pragma once

#include <string>

namespace mendrake::test {

// The folders and programs of the build a test program belongs to, read at run time from
// "build_paths.txt" beside the test program (CMake writes it). They are no compile definitions,
// so that no object of a test names the checkout and a clone in another folder reuses what the
// compiler cache holds. A test program run from elsewhere without that file fails loudly.

// The source folder of the checkout the tests were built from, without a trailing "/".
const std::string& SourceDir();
// The built mendrake-cli that end-to-end tests copy into their installations.
const std::string& CliProgramPath();
// The project's four-number version as CMake declares it: what the programs must report.
const std::string& ProjectVersion();

}  // namespace mendrake::test
