/*
 * Checks CSV::Decode by feeding it text and comparing the rows it returns. One table holds the
 * row, comma and quote rules, and a single test walks through it. Separate tests cover absent text
 * against empty text, and text outside ASCII.
 */
#include "hub/util/CSV.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hub::CSV;

struct DecodeCase {
    const char* what;
    std::string text;
    CSV::Rows rows;
};

// The text "x,""y""" shows the quote rule: the outer quotes go, the comma stays in the field and
// each doubled quote becomes one, which leaves x,"y" as the only field.
const DecodeCase kCases[] = {
    DecodeCase{"CR LF ends rows", "a,b,c\r\n1,2,3", {{"a", "b", "c"}, {"1", "2", "3"}}},
    DecodeCase{"a bare CR ends a row too", "a\rb", {{"a"}, {"b"}}},
    DecodeCase{"a final row end adds no row", "a,b\r\n", {{"a", "b"}}},
    DecodeCase{"an empty line in the middle is a row of one empty field", "a\r\n\r\nb",
               {{"a"}, {""}, {"b"}}},
    DecodeCase{"a trailing comma gives an empty field", "a,b,\r", {{"a", "b", ""}}},
    DecodeCase{"a trailing comma at the end of the text too", "a,b,", {{"a", "b", ""}}},
    DecodeCase{"bare line feeds stay in the field", "a,b\nc,d\ne", {{"a", "b\nc", "d\ne"}}},
    DecodeCase{"doubled quotes inside quotes are one quote", "\"x,\"\"y\"\"\"", {{"x,\"y\""}}},
    DecodeCase{"a quoted section holds CR and LF", "\"a\r\nb\",c", {{"a\r\nb", "c"}}},
    DecodeCase{"text after a closing quote continues the field", "\"ab\"cd,e", {{"abcd", "e"}}},
    DecodeCase{"a quote not at field start is text", "ab\"cd,e", {{"ab\"cd", "e"}}},
    DecodeCase{"only an empty quoted field gives no row", "\"\"", {}},
    DecodeCase{"an empty quoted field after a comma is kept", "a,\"\"", {{"a", ""}}},
    DecodeCase{"an empty quoted field before a row end is kept", "\"\"\r\nb", {{""}, {"b"}}},
    DecodeCase{"an unclosed quote runs to the end", "a,\"b,c\r\nd", {{"a", "b,c\r\nd"}}},
    DecodeCase{"a lone comma gives two empty fields", ",", {{"", ""}}},
    DecodeCase{"no trimming", " a , b ", {{" a ", " b "}}},
};

TEST(CSVTest, GivesTheRowsOfItsRules) {
    for (const DecodeCase& c : kCases) {
        auto rows = CSV::Decode(c.text);
        // This must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(rows.has_value()) << c.what;
        EXPECT_EQ(*rows, c.rows) << c.what;
    }
}

// The optional tells no text from no rows: nullopt gives no value, while an empty string gives a
// value that holds zero rows.
TEST(CSVTest, NoTextGivesNoListAndEmptyTextAnEmptyList) {
    EXPECT_FALSE(CSV::Decode(std::nullopt).has_value());
    auto empty = CSV::Decode(std::string());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(CSVTest, KeepsBytesThatAreNotASCII) {
    auto rows = CSV::Decode(std::string("名字,\"价格,元\"\r\n苹果,3"));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (CSV::Rows{{"名字", "价格,元"}, {"苹果", "3"}}));
}

} // namespace
