#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hub {

// The value of a Content-Range header of a 206 answer: "bytes FIRST-LAST/SIZE", or with "*" for
// a size the server does not tell.
struct ContentRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t size = -1;  // -1 for "*"
};

// None when `value` is not of that form, or its numbers do not describe a range (LAST before
// FIRST, a SIZE that LAST does not fit in).
std::optional<ContentRange> ParseContentRange(const std::string& value);

// "bytes=FIRST-LAST", or "bytes=FIRST-" for everything from FIRST on when `length` is below 1.
std::string RangeText(int64_t first, int64_t length = 0);

} // namespace hub
