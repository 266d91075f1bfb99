// The signed statement of an app's content: what reads, and what a hostile server's statement
// must not get past, member by member.
#include "hub/trust/ContentStatement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace {

using hub::ContentStatement;
using nlohmann::json;

// Starts from one complete statement, changes a single member at a time, and checks that Parse
// refuses the result as Invalid and names what is wrong. The unchanged statement has to survive
// being parsed, written and parsed again. The time format and the check of a file against its
// signed size and digest are tested apart from the statement. This digest of 64 lowercase hex
// digits has the right form but belongs to no content, which is enough because Parse sees no
// files.
const std::string kSha(64, 'a');

// Builds a new object on each call, so a case can change its own without touching the next. It
// also holds two things that must be accepted: a package of size 0 and an unknown member, "later".
json Good() {
    return {{"format", "hubkit-content"},
            {"formatVersion", 1},
            {"app", "mainapp"},
            {"platform", "android"},
            {"channel", "test"},
            {"folder", 1},
            {"contentVersion", 3},
            {"expires", "2030-01-31T00:00:00Z"},
            {"list", {{"sha256", kSha}, {"size", 812}}},
            {"files", {{"mainappraw/news/today.txt", {{"sha256", kSha}, {"size", 69}}}}},
            {"packages", {{"mainappraw.zip", {{"sha256", kSha}, {"size", 0}}}}},
            {"descriptions", {{"mainappraw.zip.txt", {{"sha256", kSha}, {"size", 40}}}}},
            {"later", {{"members", "are ignored"}}}};
}

TEST(ContentStatementTest, AStatementWritesAndReadsBackWhole) {
    auto statement = ContentStatement::Parse(Good().dump());
    ASSERT_TRUE(statement) << statement.message();
    EXPECT_EQ(statement->app, "mainapp");
    EXPECT_EQ(statement->folder, 1);
    EXPECT_EQ(statement->contentVersion, 3);
    EXPECT_EQ(ContentStatement::TimeText(statement->expiresMs), "2030-01-31T00:00:00Z");
    EXPECT_EQ(statement->files.at("mainappraw/news/today.txt").size, 69);
    // Reads back what the statement wrote. Equal text from both shows that writing is stable and
    // that the members it writes are not lost on the way.
    auto again = ContentStatement::Parse(statement->Json());
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(again->Json(), statement->Json());
    EXPECT_EQ(again->descriptions, statement->descriptions);
}

TEST(ContentStatementTest, MalformedStatementsAreRefusedWithTheMemberAtFault) {
    // `change` edits one copy of Good(), and `reason` is text the message must contain, often the
    // member's name in its JSON quotes.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* reason;
    };
    // The numeric cases sit just past a limit: 2^31 = 2147483648 is one more than a signed 32-bit
    // integer holds, and 2^63 one more than a signed 64-bit one. 1e30 reaches the parser as a
    // floating-point number. The name with a control byte passes its length, 11, because the
    // string would otherwise end at the zero byte.
    const Case cases[] = {
        {"another format", [](json& j) { j["format"] = "hubkit-list"; }, "format"},
        {"a later format version", [](json& j) { j["formatVersion"] = 2; }, "format"},
        {"no app", [](json& j) { j.erase("app"); }, "\"app\""},
        {"an app that is a path", [](json& j) { j["app"] = "../mainapp"; }, "\"app\""},
        {"an app that is a number", [](json& j) { j["app"] = 7; }, "\"app\""},
        {"an unknown platform", [](json& j) { j["platform"] = "windows"; }, "\"platform\""},
        {"an unknown channel", [](json& j) { j["channel"] = "beta"; }, "\"channel\""},
        {"folder 0", [](json& j) { j["folder"] = 0; }, "\"folder\""},
        {"a folder past 2^31", [](json& j) { j["folder"] = int64_t(1) << 31; }, "\"folder\""},
        {"a folder that is text", [](json& j) { j["folder"] = "1"; }, "\"folder\""},
        {"a fractional folder", [](json& j) { j["folder"] = 1.5; }, "\"folder\""},
        {"no content version", [](json& j) { j.erase("contentVersion"); }, "\"contentVersion\""},
        {"a negative content version", [](json& j) { j["contentVersion"] = -4; }, "\"contentVersion\""},
        {"a content version past int64", [](json& j) { j["contentVersion"] = uint64_t(1) << 63; }, "\"contentVersion\""},
        {"a content version past any integer", [](json& j) { j["contentVersion"] = 1e30; }, "\"contentVersion\""},
        {"an expiry that is not a time", [](json& j) { j["expires"] = "tomorrow"; }, "\"expires\""},
        {"an expiry in another zone", [](json& j) { j["expires"] = "2030-01-31T00:00:00+01"; }, "\"expires\""},
        {"an expiry with signed fields", [](json& j) { j["expires"] = "2030-01-31T-1:-1:-1Z"; }, "\"expires\""},
        {"an expiry with spaces for digits", [](json& j) { j["expires"] = "2030-01-31T 1: 1: 1Z"; }, "\"expires\""},
        {"an expiry on a day the month lacks", [](json& j) { j["expires"] = "2030-02-30T00:00:00Z"; }, "\"expires\""},
        {"an expiry as a number", [](json& j) { j["expires"] = 1900000000; }, "\"expires\""},
        {"no list", [](json& j) { j.erase("list"); }, "\"list\""},
        {"a list without a size", [](json& j) { j["list"].erase("size"); }, "\"list\""},
        {"a negative size", [](json& j) { j["files"]["mainappraw/news/today.txt"]["size"] = -1; }, "size"},
        {"a size past int64", [](json& j) { j["packages"]["mainappraw.zip"]["size"] = uint64_t(1) << 63; }, "size"},
        {"a size that is text", [](json& j) { j["list"]["size"] = "812"; }, "size"},
        {"a digest one digit short", [](json& j) { j["list"]["sha256"] = std::string(63, 'a'); }, "sha256"},
        {"a digest in capitals", [](json& j) { j["list"]["sha256"] = std::string(64, 'A'); }, "sha256"},
        {"a digest that is not hex", [](json& j) { j["list"]["sha256"] = std::string(64, 'g'); }, "sha256"},
        {"files that are a list", [](json& j) { j["files"] = json::array(); }, "\"files\""},
        {"a file that leaves the folder", [](json& j) { j["files"]["../settings.json"] = j["list"]; }, "\"files\""},
        {"an absolute file", [](json& j) { j["files"]["/etc/passwd"] = j["list"]; }, "\"files\""},
        {"a file with a dot segment", [](json& j) { j["files"]["mainapp/./a"] = j["list"]; }, "\"files\""},
        {"a file with a backslash", [](json& j) { j["files"]["mainapp\\a"] = j["list"]; }, "\"files\""},
        {"a file with a control byte", [](json& j) { j["files"][std::string("mainapp/a\0b", 11)] = j["list"]; }, "\"files\""},
        {"a package in a folder", [](json& j) { j["packages"]["sub/mainapp.zip"] = j["list"]; }, "\"packages\""},
        {"a description that leaves the folder", [](json& j) { j["descriptions"][".."] = j["list"]; }, "\"descriptions\""},
    };
    for (const auto& c : cases) {
        json statement = Good();
        c.change(statement);
        auto parsed = ContentStatement::Parse(statement.dump());
        // The lines below read the error, so the test stops at the first statement that is wrongly
        // accepted.
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().kind, engine::ErrorKind::Invalid) << c.name;
        // Without this a case could pass because Parse tripped over some other member.
        EXPECT_NE(parsed.message().find(c.reason), std::string::npos) << c.name << ": " << parsed.message();
    }
    // The two long texts nest 200000 lists deep, and the second is balanced and so well-formed
    // JSON. Both must come back as an ordinary failure, without exhausting the stack.
    for (const std::string& text : {std::string("not json"), std::string("[1, 2]"), std::string(200000, '['),
                                   std::string(200000, '[') + std::string(200000, ']')})
        EXPECT_FALSE(ContentStatement::Parse(text)) << text.substr(0, 20);
}

TEST(ContentStatementTest, TimesReadOnlyInTheirOneForm) {
    // Times are milliseconds since 1970 in UTC. Zero is valid, and the second before it is refused
    // below.
    EXPECT_EQ(ContentStatement::ParseTime("1970-01-01T00:00:00Z").value(), 0);
    // A leap day in a leap year, one second before March: 1709251199 seconds, times 1000.
    EXPECT_EQ(ContentStatement::ParseTime("2024-02-29T23:59:59Z").value(), 1709251199000);
    EXPECT_EQ(ContentStatement::TimeText(1709251199000), "2024-02-29T23:59:59Z");
    // Each text breaks one rule: February 29 in a common year, April 31, hour 24, minute 60,
    // second 60 (so leap seconds are out), a time before 1970, a sign for a digit, a space for the
    // T, a small z, a trailing space, a month of one digit.
    for (const char* text : {"2023-02-29T00:00:00Z", "2030-04-31T00:00:00Z", "2030-01-31T24:00:00Z",
                             "2030-01-31T00:60:00Z", "2030-01-31T00:00:60Z", "1969-12-31T23:59:59Z",
                             "+030-01-31T00:00:00Z", "2030-01-31 00:00:00Z", "2030-01-31T00:00:00z",
                             "2030-01-31T00:00:00Z ", "2030-1-31T00:00:00Z"})
        EXPECT_FALSE(ContentStatement::ParseTime(text)) << text;
}

TEST(ContentStatementTest, AFileIsCheckedByItsSizeAndDigest) {
    const hub::SignedItem item{hub::Sha256Of("hello"), 5};
    // The digest is written out, so the checks below do not merely show that Sha256Of agrees with
    // itself.
    EXPECT_EQ(item.sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    EXPECT_TRUE(hub::CheckSigned("f", "hello", item));
    // "hello!" has 6 bytes against the signed 5, so the message gives the sizes. "jello" has the
    // right size, and only its digest can give it away.
    EXPECT_NE(hub::CheckSigned("f", "hello!", item).message().find("6 bytes, signed 5"), std::string::npos);
    EXPECT_NE(hub::CheckSigned("f", "jello", item).message().find("does not match"), std::string::npos);
}

} // namespace
