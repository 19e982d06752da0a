#pragma once

#include <stdexcept>

namespace mendrake {

// The root of every error class of the program: catching it catches everything Mendrake itself
// raises, while errors of the C++ library (bad_alloc, system_error) stay apart.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mendrake
