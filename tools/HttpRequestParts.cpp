/*
 * Turns the raw text of a request into a path and into byte ranges, working on strings alone with
 * no state kept between calls. Malformed escapes are passed through as they stand, while a
 * malformed range makes the whole header fail.
 */
#include "tools/HttpRequestParts.h"

#include <cstdint>
#include <cstring>

namespace tools {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string DecodedPath(const std::string& target) {
    const std::string raw = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both digits must lie inside the string: "%2F" gives 2 * 16 + 15 = 47, a "/", while a
        // trailing "%2" is kept. Decoding is a single pass, so "%252F" becomes "%2F" and no
        // further.
        const int high = raw[i] == '%' && i + 2 < raw.size() ? HexValue(raw[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(raw[i + 2]) : -1;
        if (low >= 0) {
            path.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            path.push_back(raw[i]);
        }
    }
    return path;
}

bool ParseRangeHeader(std::string_view text, std::vector<std::pair<int64_t, int64_t>>& ranges) {
    constexpr std::string_view kUnit = "bytes=";
    if (text.substr(0, kUnit.size()) != kUnit) return false;
    text.remove_prefix(kUnit.size());
    size_t at = 0;
    // Reads digits from `at` onwards. No digits is still a success, with -1 as the value; false
    // means only that the number does not fit in int64_t.
    auto number = [&](int64_t& value) {
        value = -1;
        uint64_t read = 0;
        const size_t start = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            const auto digit = static_cast<uint64_t>(text[at] - '0');
            // Tested before the multiplication, so read * 10 + digit cannot pass INT64_MAX.
            if (read > (uint64_t(INT64_MAX) - digit) / 10) return false;
            read = read * 10 + digit;
        }
        if (at > start) value = static_cast<int64_t>(read);
        return true;
    };
    for (;;) {
        int64_t first = -1, last = -1;
        if (!number(first) || at >= text.size() || text[at] != '-') return false;
        ++at;
        if (!number(last)) return false;
        if (first != -1 && last != -1 && first > last) return false;
        // Pairs are added as they are read, so after a false return `ranges` may hold the earlier
        // ones. "bytes=0-99, -5" adds {0, 99} and {-1, 5}.
        ranges.emplace_back(first, last);
        if (at == text.size()) return true;
        if (text[at] != ',') return false;
        ++at;
        while (at < text.size() && std::strchr(" \t\r\n\f\v", text[at]) && text[at] != '\0') ++at;
    }
}

} // namespace tools
