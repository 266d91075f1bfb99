#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

// Comma-separated text (the data tables sub apps ship) into rows of fields, with no trimming and
// no conversion.
//
// The rules are those of the tables' own tool, not of RFC 4180: only a carriage return ends a row
// (a following line feed is dropped with it), so text with bare line feeds is one row whose fields
// hold the line feeds. A quote opens a quoted section only at the start of a field; inside, two
// quotes stand for one and any other quote closes the section, and text after it up to the next
// comma continues the same field. At the end of the text, a row is kept only when it holds a
// field, so a final row end adds no empty row, while an empty line in the middle is a row of one
// empty field.
class CSV {
public:
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;

    // The rows of `text`: none for no text, an empty list for the empty string.
    static std::optional<Rows> Decode(std::optional<std::string_view> text);
};

} // namespace hub
