/*
 * Reads the byte range a server says it sent and writes the range to ask for. In both, the last
 * byte is inclusive, and malformed input gives none rather than a partial result.
 */
#include "hub/net/ContentRange.h"

#include <cerrno>
#include <cstdlib>

namespace hub {
namespace {

// A decimal number at `p`, advancing it; none when there is none or it overflows.
std::optional<int64_t> Number(const char*& p) {
    // strtoll alone would also accept leading spaces and a sign.
    if (*p < '0' || *p > '9') return std::nullopt;
    char* end = nullptr;
    // Reset because strtoll sets errno on overflow but does not clear it otherwise.
    errno = 0;
    long long value = std::strtoll(p, &end, 10);
    if (errno == ERANGE) return std::nullopt;
    p = end;
    return static_cast<int64_t>(value);
}

} // namespace

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    if (value.rfind("bytes ", 0) != 0) return std::nullopt;
    const char* p = value.c_str() + 6;
    ContentRange range;
    auto first = Number(p);
    if (!first || *p++ != '-') return std::nullopt;
    auto last = Number(p);
    if (!last || *p++ != '/') return std::nullopt;
    range.first = *first;
    range.last = *last;
    if (range.last < range.first) return std::nullopt;
    if (*p == '*') {
        if (p[1] != '\0') return std::nullopt;
        return range;
    }
    auto size = Number(p);
    // Bytes count from 0, so a LAST of 99 needs a SIZE of at least 100.
    if (!size || *p != '\0' || *size <= range.last) return std::nullopt;
    range.size = *size;
    return range;
}

std::string RangeText(int64_t first, int64_t length) {
    std::string text = "bytes=" + std::to_string(first) + "-";
    // FIRST 100 with length 50 ends at 149.
    if (length >= 1) text += std::to_string(first + length - 1);
    return text;
}

} // namespace hub
