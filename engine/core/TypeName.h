#pragma once

#include <string>
#include <typeinfo>

namespace engine {

// The readable, fully qualified name of a C++ type ("hub::PoolManager"), from the compiler's
// mangled name; the mangled name itself when it cannot be demangled.
std::string DemangledName(const std::type_info& type);

template <class T>
std::string TypeName() {
    return DemangledName(typeid(T));
}

} // namespace engine
