#include "engine/base/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using engine::ErrorKind;
using engine::Fail;
using engine::Result;

Result<std::unique_ptr<int>> Parse(const std::string& text) {
    // Has to come before std::stoi, which throws on empty text instead of returning an error.
    if (text.empty()) return Fail("empty text", ErrorKind::Invalid);
    return std::make_unique<int>(std::stoi(text));
}
engine::Status Check(bool good) {
    // No kind is given, so the error gets ErrorKind::Other.
    if (!good) return Fail("bad");
    return {};
}

TEST(ResultTest, HoldsAValueOrAnErrorWithItsKind) {
    auto good = Parse("42");
    ASSERT_TRUE(good.ok());
    // The first star reaches the unique_ptr, the second the int.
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

namespace {

engine::Status Steps(bool firstOk, bool secondOk, std::vector<std::string>& ran) {
    HUBKIT_TRY(Check(firstOk));
    ran.push_back("after first");
    HUBKIT_TRY_ASSIGN(auto number, Parse(secondOk ? "7" : ""));
    ran.push_back("number " + std::to_string(*number));
    return {};
}

engine::Result<int> Twice(const std::string& text) {
    int value = 0;
    HUBKIT_TRY_ASSIGN(std::unique_ptr<int> parsed, Parse(text));
    HUBKIT_TRY_ASSIGN(value, Result<int>(*parsed));  // into an existing variable
    return 2 * value;
}

TEST(ResultTest, TryReturnsTheFirstErrorAndTryAssignHandsOnTheValue) {
    std::vector<std::string> ran;
    EXPECT_TRUE(Steps(true, true, ran).ok());
    EXPECT_EQ(ran, (std::vector<std::string>{"after first", "number 7"}));

    ran.clear();
    engine::Status first = Steps(false, true, ran);
    EXPECT_EQ(first.message(), "bad");
    EXPECT_TRUE(ran.empty());

    engine::Status second = Steps(true, false, ran);
    EXPECT_EQ(second.message(), "empty text");
    EXPECT_EQ(second.kind(), ErrorKind::Invalid) << "the kind travels with the message";
    EXPECT_EQ(ran, (std::vector<std::string>{"after first"}));

    EXPECT_EQ(*Twice("21"), 42);
    EXPECT_EQ(Twice("").message(), "empty text");
}

} // namespace
