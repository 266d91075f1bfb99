#pragma once

// The parts of an HTTP request that `hubkit serve` reads itself, from whoever connects: the path
// of a request target and a Range header. Kept apart from the server so they can be tested and
// fuzzed on their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// The path of a request target: the part before the query, with %XX escapes decoded (a "%" not
// followed by two hex digits stays as it is). What it decodes to is checked afterwards, so an
// escaped "/", ".." or NUL is no way around the checks. Never longer than the target.
std::string DecodedPath(const std::string& target);

// A Range header as the server has always read it: "bytes=" and one or more "first-last" pairs
// (either number may be missing: "-N" is the last N bytes, "N-" from N to the end) separated by
// commas; anything else, a pair whose first is past its last, or a number too large is a bad
// header, answered 416. Missing numbers are -1.
bool ParseRangeHeader(std::string_view text, std::vector<std::pair<int64_t, int64_t>>& ranges);

} // namespace tools
