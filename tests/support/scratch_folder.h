#pragma once

#include "support/temp_folder.h"

namespace mendrake::test {

// The earlier name of the temporary folder of the tests.
using ScratchFolder = TempFolder;

}  // namespace mendrake::test
