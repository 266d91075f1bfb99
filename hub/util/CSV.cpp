#include "hub/util/CSV.h"

#include <cstring>

namespace hub {

namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The first of `a` or `b` in [from, end), or end. Plain text between the characters that matter
// is appended as whole spans, which is what keeps large tables fast.
const char* FindEither(const char* from, const char* end, char a, char b) {
    for (; from < end; ++from)
        if (*from == a || *from == b) return from;
    return end;
}

} // namespace

std::optional<CSV::Rows> CSV::Decode(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    Rows rows;
    Row row;
    std::string field;
    bool inQuotes = false;
    bool atFieldStart = true;

    const char* p = text->data();
    const char* const end = p + text->size();
    while (p < end) {
        if (inQuotes) {
            const void* found = std::memchr(p, kQuote, static_cast<size_t>(end - p));
            const char* quote = found ? static_cast<const char*>(found) : end;
            field.append(p, quote);
            if (quote == end) break;
            if (quote + 1 < end && quote[1] == kQuote) {
                field.push_back(kQuote);
                p = quote + 2;
            } else {
                // Closing the section leaves "at field start" as it was: a field that is only a
                // quoted empty text still counts as not started.
                inQuotes = false;
                p = quote + 1;
            }
            continue;
        }
        const char c = *p;
        if (c == kCR) {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            atFieldStart = true;
            p += (p + 1 < end && p[1] == kLF) ? 2 : 1;
        } else if (c == kQuote && atFieldStart) {
            inQuotes = true;
            ++p;
        } else if (c == kComma) {
            row.push_back(std::move(field));
            field.clear();
            atFieldStart = true;
            ++p;
        } else {
            // Anything else, a line feed or a quote inside a field included, is text: take the
            // run up to the next character that can end the field.
            const char* stop = FindEither(p + 1, end, kComma, kCR);
            field.append(p, stop);
            atFieldStart = false;
            p = stop;
        }
    }
    if (!field.empty()) row.push_back(std::move(field));
    else if (atFieldStart && !row.empty()) row.emplace_back();
    if (!row.empty()) rows.push_back(std::move(row));
    return rows;
}

} // namespace hub
