#include "engine/base/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using engine::ErrorKind;
using engine::Fail;
using engine::Result;

Result<std::unique_ptr<int>> Parse(const std::string& text) {
    if (text.empty()) return Fail("empty text", ErrorKind::Invalid);
    return std::make_unique<int>(std::stoi(text));
}
engine::Status Check(bool good) {
    if (!good) return Fail("bad");
    return {};
}

TEST(ResultTest, HoldsAValueOrAnErrorWithItsKind) {
    auto good = Parse("42");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(**good, 42);
    std::unique_ptr<int> taken = std::move(good).value();  // a move-only value can be taken out
    EXPECT_EQ(*taken, 42);

    auto bad = Parse("");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message(), "empty text");
    EXPECT_EQ(bad.kind(), ErrorKind::Invalid);

    Result<std::string> text = std::string("x");
    EXPECT_EQ(text.value_or("fallback"), "x");
    Result<std::string> missing = Fail("gone", ErrorKind::NotFound);
    EXPECT_EQ(missing.value_or("fallback"), "fallback");

    EXPECT_TRUE(Check(true).ok());
    EXPECT_EQ(Check(false).message(), "bad");
    EXPECT_EQ(Check(false).kind(), ErrorKind::Other);
}

} // namespace
