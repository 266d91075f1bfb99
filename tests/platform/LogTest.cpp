/*
 * Checks how log records are stamped, formatted as text or JSON, attributed to a source, passed to
 * listeners and written to a file. Formatting tests use a record with fixed times, while the
 * listener test drives the log through a clock of its own. Log settings and the time zone belong
 * to the whole process, so the fixture pins them before each test and puts them back afterwards.
 */
#include "engine/base/Log.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using engine::Log;
using engine::LogRecord;
using engine::LogStyle;
using engine::LogType;

// The fixed stamps make output predictable: 1250 ms since the start prints as 1.250, and the wall
// time ends in .517.
LogRecord Record(LogType type, std::string message, std::string source = "", std::string stack = "") {
    LogRecord record;
    record.sinceStartMs = 1250;
    record.wallMs = 1700000602517;  // 2023-11-14 22:23:22.517 UTC
    record.type = type;
    record.source = std::move(source);
    record.message = std::move(message);
    record.stackTrace = std::move(stack);
    return record;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Wall-clock stamps are local time: pin the zone.
        const char* zone = std::getenv("TZ");
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
        Log::SetStderrEnabled(false);
    }
    void TearDown() override {
        // The listeners capture the fixture or a test's locals, so they must be gone before those
        // are. An id that a test has already removed is passed again here.
        for (int id : listeners_) Log::RemoveListener(id);
        // A test's clock reads a local variable that no longer exists at this point, so it is
        // dropped before MarkStart takes the time again.
        Log::SetClock(nullptr);
        Log::MarkStart();
        Log::SetStderrEnabled(true);
        if (savedZone_)
            setenv("TZ", savedZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Capture() {
        listeners_.push_back(Log::AddRecordListener([this](const LogRecord& record) { records_.push_back(record); }));
    }
    std::optional<std::string> savedZone_;
    std::vector<int> listeners_;
    std::vector<LogRecord> records_;
};

TEST_F(LogTest, TextRecordsCarryTheirTimeAndLevelAndKeepSeveralLinesTogether) {
    struct Case {
        const char* what;
        LogRecord record;
        LogStyle::Time time;
        std::string text;
    };
    // Later lines are indented to the column where the message starts: "   1.250 [info] " is 16
    // characters wide, and with [exception] it is 21. A \r\n inside the message comes out as a
    // plain \n.
    const Case cases[] = {
        {"seconds since the start", Record(LogType::Info, "======Enter Game========"), LogStyle::Time::SinceStart,
         "   1.250 [info] ======Enter Game========"},
        {"local wall time", Record(LogType::Warning, "####ZIP: start to unzip:bytes.zip"), LogStyle::Time::Wall,
         "22:23:22.517 [warning] ####ZIP: start to unzip:bytes.zip"},
        {"a file's text: later lines indented, its last line break dropped",
         Record(LogType::Info, "downloadHandler...a|1\r\nb|2\n"), LogStyle::Time::SinceStart,
         "   1.250 [info] downloadHandler...a|1\n"
         "                b|2"},
        {"a stack trace under its message", Record(LogType::Exception, "boom", "", "at one\nat two"),
         LogStyle::Time::SinceStart,
         "   1.250 [exception] boom\n"
         "                     at one\n"
         "                     at two"},
        {"a debug line", Record(LogType::Debug, "hubkit: served GET /x 404"), LogStyle::Time::SinceStart,
         "   1.250 [debug] hubkit: served GET /x 404"},
    };
    for (const Case& c : cases) EXPECT_EQ(Log::Format(c.record, LogStyle{LogStyle::Format::Text, c.time}), c.text) << c.what;
}

TEST_F(LogTest, JsonRecordsAreOneObjectALine) {
    LogStyle sinceStart{LogStyle::Format::Json, LogStyle::Time::SinceStart};
    std::string line = Log::Format(Record(LogType::Info, "list:\na|1\nb|2\n", "AssetBundleManager"), sinceStart);
    // The message holds three line breaks; they must be escaped, or one record would spread over
    // several lines.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json, (nlohmann::json{{"time", 1250}, {"level", "info"}, {"source", "AssetBundleManager"},
                                    {"message", "list:\na|1\nb|2\n"}}));
    // Fields in a fixed order, for people reading the lines too.
    EXPECT_EQ(line.rfind("{\"time\":1250,\"level\":\"info\",\"source\":", 0), 0u) << line;

    auto wall = nlohmann::json::parse(Log::Format(Record(LogType::Error, "x --- 1920"), {LogStyle::Format::Json, LogStyle::Time::Wall}));
    // With wall time the field is an ISO string in UTC with milliseconds, not the number used for
    // time since the start.
    EXPECT_EQ(wall["time"], "2023-11-14T22:23:22.517Z");
    EXPECT_FALSE(wall.contains("source")) << "a line that does not say where it is from has no source";

    // Bytes that are not UTF-8 do not cost the record.
    auto odd = nlohmann::json::parse(Log::Format(Record(LogType::Info, "name \xff\xfe end"), sinceStart));
    // Each of the two invalid bytes is replaced by U+FFFD, which is EF BF BD in UTF-8, and the
    // text around them stays.
    EXPECT_EQ(odd["message"], "name \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(LogTest, TheSourceIsReadFromTheClassPrefix) {
    struct Case {
        const char* message;
        const char* source;
    };
    // The arrows alone do not make a source: "bundleUrl>>>>>" gives none. Two shortened prefixes
    // map to a longer name, so "SDKManage init" gives SDKManager.
    const Case cases[] = {
        {"AssetBundleManager>>> 加载成功:mainapp/mainapp_font.abpack", "AssetBundleManager"},
        {"ResManager>>>>> x", "ResManager"},
        {"DownloadSingleFiles>> success:/d/a_", "DownloadSingleFiles"},
        {"AppUpdateAndDownload>> 更新失败:http://h/x", "AppUpdateAndDownloader"},
        {"SDKManage init", "SDKManager"},
        {"bundleUrl>>>>> mainapp/mainapp", ""},  // not a class
        {">>>>>> more games", ""},
        {"CheckURL:http://h/x", ""},
        {"Network is OK", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Log::SourceOf(c.message), c.source) << c.message;
}

TEST_F(LogTest, RecordsAreStampedOnTheLogClockAndReachBothKindsOfListener) {
    int64_t now = 1700000000000;
    // The clock reads now by reference, so adding to the variable moves the log's time. MarkStart
    // has to follow, so that the start is taken from this clock.
    Log::SetClock([&now] { return now; });
    Log::MarkStart();
    Capture();
    std::vector<std::string> plain;
    listeners_.push_back(Log::AddListener(
        [&plain](const std::string& line, const std::string&, LogType type) { plain.push_back(std::string(Log::TypeName(type)) + " " + line); }));

    // Moves the clock 2.5 seconds past the mark: sinceStartMs becomes 2500 and wallMs
    // 1700000002500.
    now += 2500;
    Log::Info("ResManager>>>>> loaded");
    // The source is given by the caller here, while for the line above it is read from the
    // message.
    Log::WriteFrom("hubkit", LogType::Debug, "hubkit: pressing play");

    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].sinceStartMs, 2500);
    EXPECT_EQ(records_[0].wallMs, now);
    EXPECT_EQ(records_[0].source, "ResManager");
    EXPECT_EQ(records_[1].source, "hubkit");
    EXPECT_EQ(records_[1].type, LogType::Debug);
    // Plain listeners get the message as it was written, without time or level in the text.
    EXPECT_EQ(plain, (std::vector<std::string>{"info ResManager>>>>> loaded", "debug hubkit: pressing play"}));

    // Capture registered first, so the front id is the record listener; the plain one stays.
    Log::RemoveListener(listeners_.front());
    Log::Info("after");
    EXPECT_EQ(records_.size(), 2u) << "a removed record listener hears nothing more";
}

TEST_F(LogTest, LevelsOrderFromDebugToException) {
    EXPECT_LT(Log::Rank(LogType::Debug), Log::Rank(LogType::Info));
    EXPECT_LT(Log::Rank(LogType::Info), Log::Rank(LogType::Warning));
    EXPECT_LT(Log::Rank(LogType::Warning), Log::Rank(LogType::Error));
    // Less or equal, because an error and an exception may share a rank.
    EXPECT_LE(Log::Rank(LogType::Error), Log::Rank(LogType::Exception));
    for (const char* name : {"error", "warning", "info", "debug"}) EXPECT_EQ(Log::TypeName(*Log::ParseLevel(name)), std::string(name));
    // An unknown name gives an empty optional, not a default level.
    EXPECT_FALSE(Log::ParseLevel("verbose"));
}

TEST_F(LogTest, ALogFileKeepsEveryRecordAndNamesWhyItCannotBeWritten) {
    hubtest::TempDir dir("hubkit-log");
    // The empty style gives text with time since the start. Write formats a record that way,
    // indenting "second" by 17 characters under [debug], while WriteLine adds its line without a
    // stamp.
    auto file = engine::LogFile::Open((dir / "run.log").string(), {});
    ASSERT_TRUE(file.ok()) << file.message();
    (*file)->Write(Record(LogType::Debug, "first\nsecond"));
    (*file)->WriteLine("hubkit: reached play-button");
    // Each record is on disk once written, before the file is closed.
    EXPECT_EQ(hubtest::ReadFile(dir / "run.log"), "   1.250 [debug] first\n                 second\nhubkit: reached play-button\n");

    // Open does not create parent folders, so the system's reason must reach the message.
    auto missing = engine::LogFile::Open((dir / "no" / "such" / "run.log").string(), {});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("No such file or directory"), std::string::npos) << missing.message();
}

} // namespace
