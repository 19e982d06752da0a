#pragma once

#include <string>
#include <typeinfo>

namespace mendrake {

// The type's name as written in the source ("mendrake::DbServerError"); the compiler's mangled
// name when it cannot be demangled.
std::string DemangledName(const std::type_info& type);

// The same without its namespaces ("DbServerError").
std::string ShortTypeName(const std::type_info& type);

}  // namespace mendrake
