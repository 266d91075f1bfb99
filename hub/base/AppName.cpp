/*
 * Tests a name byte by byte against fixed ASCII ranges, independent of the locale.
 */
#include "hub/base/AppName.h"

#include <algorithm>

namespace hub {

bool IsValidAppName(std::string_view name) {
    // all_of is true for an empty range, so emptiness needs its own test.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

} // namespace hub
