/*
 * Pins how loose values (numbers, text, null, JSON) become int, long or float, along with small
 * helpers for ids, random numbers and time text. Failed conversions return 0, so the captured
 * error log is what separates a failure from a real 0, and several tests check both. The wall
 * clock source is the one piece of global state changed here, and the fixture restores it after
 * each test.
 */
#include "engine/base/Log.h"
#include "engine/time/WallClock.h"
#include "hub/util/Util.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>

namespace {

using hub::Util;

class UtilConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
    }
    void TearDown() override {
        // Runs even when a test fails, so a fixed time source cannot leak into later tests.
        engine::WallClock::Reset();
    }
    std::vector<std::string> errors() const { return log_.Lines(engine::LogType::Error); }
    hubtest::LogCapture log_;
};

TEST_F(UtilConvertTest, UidIsThePartAfterTheLastUnderscore) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Text without an underscore comes back whole, and a trailing underscore gives an empty id.
    for (const Case& c : {Case{"a_b_c", "c"}, Case{"abc", "abc"}, Case{"user_", ""}, Case{"_x", "x"}, Case{"", ""}})
        EXPECT_EQ(Util::Uid(c.in), c.out) << c.in;
}

TEST_F(UtilConvertTest, IntAndLongRoundHalfToEven) {
    struct Case {
        double in;
        int32_t out;
    };
    // Exact ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 2.5001 is past
    // the tie and gives 3.
    for (const Case& c : {Case{2.5, 2}, Case{3.5, 4}, Case{-2.5, -2}, Case{-3.5, -4}, Case{0.5, 0}, Case{1.5, 2},
                          Case{2.4999, 2}, Case{2.5001, 3}, Case{-0.4, 0}, Case{7, 7}}) {
        EXPECT_EQ(Util::Int(c.in), c.out) << c.in;
        EXPECT_EQ(Util::Long(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Util::Int(2.5f), 2);
    EXPECT_EQ(Util::Int(true), 1);
    EXPECT_EQ(Util::Int(nullptr), 0);
    // The cast selects the text overload; a bare nullptr is a different type and is tested on the
    // line above.
    EXPECT_EQ(Util::Int(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(Util::Long(int64_t{1} << 40), int64_t{1} << 40);
    EXPECT_EQ(Util::Long(5e12), 5'000'000'000'000);
    // Null therefore counts as a quiet 0, not as a failed conversion.
    EXPECT_TRUE(errors().empty());
}

TEST_F(UtilConvertTest, TextMustHoldAnIntegerLiteral) {
    struct Case {
        const char* in;
        int32_t out;
        bool ok;
    };
    // Apart from surrounding spaces, the whole text must be one decimal integer. 2147483648 is one
    // above the int32 maximum and gives 0 with an error instead of wrapping round.
    for (const Case& c : {Case{"42", 42, true}, Case{"  -17 ", -17, true}, Case{"+8", 8, true},
                          Case{"2147483647", 2147483647, true}, Case{"2147483648", 0, false}, Case{"2.5", 0, false},
                          Case{"12abc", 0, false}, Case{"", 0, false}, Case{"+-1", 0, false}, Case{"0x10", 0, false}}) {
        log_.Clear();
        EXPECT_EQ(Util::Int(c.in), c.out) << c.in;
        EXPECT_EQ(errors().empty(), c.ok) << c.in;
    }
    EXPECT_EQ(Util::Long("9000000000"), 9'000'000'000);
}

TEST_F(UtilConvertTest, OutOfRangeAndNonNumbersGiveZeroWithAnError) {
    EXPECT_EQ(Util::Int(3e9), 0);
    EXPECT_EQ(Util::Int(int64_t{1} << 40), 0);
    EXPECT_EQ(Util::Int(std::nan("")), 0);
    // 1e19 is above the int64 maximum of about 9.22e18.
    EXPECT_EQ(Util::Long(1e19), 0);
    EXPECT_EQ(errors().size(), 4u);
}

TEST_F(UtilConvertTest, FloatRoundsToTwoDecimalsHalfToEven) {
    struct Case {
        double in;
        float out;
    };
    // 0.125 and 0.375 are exact in binary, so they are true ties; 2.675 is stored just below.
    for (const Case& c : {Case{1.234, 1.23f}, Case{1.235, 1.24f}, Case{0.125, 0.12f}, Case{0.375, 0.38f},
                          Case{2.675, 2.67f}, Case{-1.005, -1.0f}, Case{3, 3.0f}, Case{-0.001, 0.0f}}) {
        // Rounding happens on hundredths: 0.125 is 12.5 and goes to 12, 0.375 is 37.5 and goes to
        // 38. EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of the last row's zero is not
        // checked.
        EXPECT_EQ(Util::Float(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Util::Float(1.234f), 1.23f);
    EXPECT_EQ(Util::Float("1.234"), 1.23f);
    EXPECT_EQ(Util::Float(nullptr), 0.0f);
}

TEST_F(UtilConvertTest, DynamicValuesConvertByTheirKind) {
    auto json = nlohmann::json::parse(R"([null, true, 3.5, "12", -4, 18446744073709551615, {"a": 1}])");
    std::vector<int32_t> ints;
    for (auto& v : json) ints.push_back(Util::Int(v));
    // Each kind follows its own rule: 3.5 ties to 4, the text is parsed, and null is a quiet 0.
    // The last two zeros are failures, which the error count below confirms.
    EXPECT_EQ(ints, (std::vector<int32_t>{0, 1, 4, 12, -4, 0, 0}));
    EXPECT_EQ(errors().size(), 2u) << "the too-large number and the object";
    EXPECT_EQ(Util::Float(nlohmann::json(1.239)), 1.24f);
    EXPECT_EQ(Util::Long(nlohmann::json("-77")), -77);
}

TEST_F(UtilConvertTest, RandomValuesStayInTheirRanges) {
    std::set<int> seen;
    // With 2000 draws over four values, the chance of missing one is negligible, so the exact set
    // can be compared. The integer upper bound is exclusive, while the float check allows its
    // upper bound.
    for (int i = 0; i < 2000; ++i) {
        int v = Util::RandomInt(3, 7);
        ASSERT_GE(v, 3);
        ASSERT_LT(v, 7);
        seen.insert(v);
        float f = Util::Random(-1.0f, 1.0f);
        ASSERT_GE(f, -1.0f);
        ASSERT_LE(f, 1.0f);
    }
    EXPECT_EQ(seen, (std::set<int>{3, 4, 5, 6}));
    // An empty range returns its lower bound.
    EXPECT_EQ(Util::RandomInt(5, 5), 5);
    EXPECT_EQ(Util::Random(2.0f, 2.0f), 2.0f);
}

TEST_F(UtilConvertTest, GuidsAreFreshThirtySixCharacterLowerCaseIdentifiers) {
    // 32 hex digits and 4 hyphens make the 36 characters.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        std::string id = Util::GUID();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so a full count means no id was repeated.
    EXPECT_EQ(ids.size(), 1000u);
}

TEST_F(UtilConvertTest, TheTimeStringIsTheWallClockInMilliseconds) {
    engine::WallClock::SetSource([] { return int64_t{1'700'000'000'123}; });
    EXPECT_EQ(Util::GetTimeString(), "1700000000123");
}

} // namespace
