#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hubtest::Contains;
using hubtest::Lines;

using hubtest::Quote;

// A run of the sample app to the play button, its stderr kept apart from its stdout.
class HubkitRunLogTest : public ::testing::Test {
protected:
    void Run(const std::string& flags) {
        auto run = hubtest::RunShell("(" + std::string(HUBKIT_CLI_PATH) + " run --clock virtual --stop-at play-button --data " +
                                     Quote(temp_ / "data") + " --cache " + Quote(temp_ / "cache") + " " + flags + " 2>" +
                                     Quote(temp_ / "stderr") + ")");
        ASSERT_EQ(run.exitCode, 0) << run.output << hubtest::ReadFile(temp_ / "stderr");
        stdout_ = run.output;
        stderr_ = hubtest::ReadFile(temp_ / "stderr");
    }
    hubtest::TempDir temp_{"hubkit-run-log"};
    std::string stdout_, stderr_;
};

// Every line on stderr is a stamped record, the indented rest of one, a progress line or the
// host's own line; the file list arrives as one record (at debug level).
TEST_F(HubkitRunLogTest, TextRecordsAreStampedAndKeepTheirLinesTogether) {
    Run("--log-level debug");
    std::regex record("^ *[0-9]+\\.[0-9]{3} \\[(debug|info|warning|error|exception)\\] .*");
    bool inRecord = false, inList = false;
    int listLines = 0;
    for (const std::string& line : Lines(stderr_)) {
        if (line.rfind("progress ", 0) == 0 || line.rfind("hubkit: ", 0) == 0) {
            inRecord = inList = false;
            continue;
        }
        if (line.rfind(' ', 0) == 0 && !std::regex_match(line, record)) {
            EXPECT_TRUE(inRecord) << "an indented line follows a record of several lines: " << line;
            listLines += inList;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, record)) << line;
        inRecord = true;
        inList = Contains(line, "[debug] downloadHandler...");
    }
    // The served list has twenty-three files: the first is on the record's own line.
    EXPECT_EQ(listLines, 2 * 22) << "both checks' lists, each indented under its record";
    EXPECT_TRUE(std::regex_search(stderr_, std::regex("\n {17}mainappraw/news/today.txt\\|[0-9a-f]{32}\n"))) << stderr_;
}

// At the default level the file list shows as its size and digest, however long it is; the log
// file still keeps its text.
TEST_F(HubkitRunLogTest, TheFileListShowsAsItsSizeAndDigestUnlessDebugIsAsked) {
    Run("--log-file " + Quote(temp_ / "run.log"));
    EXPECT_FALSE(Contains(stderr_, "[debug]")) << "info and above by default";
    EXPECT_FALSE(Contains(stderr_, "downloadHandler...")) << stderr_;
    const std::regex summary("\\[info\\] AppUpdateAndDownload>> file list: [0-9]+ bytes, md5 [0-9a-f]{32}\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(stderr_.begin(), stderr_.end(), summary), std::sregex_iterator()), 2)
        << "one line for each check" << stderr_;
    EXPECT_TRUE(Contains(hubtest::ReadFile(temp_ / "run.log"), "[debug] downloadHandler..."));
}

TEST_F(HubkitRunLogTest, TheLevelFiltersStderrWhileTheFileKeepsEverything) {
    Run("--log-level error --log-file " + Quote(temp_ / "run.log"));
    for (const std::string& line : Lines(stderr_))
        EXPECT_TRUE(line.rfind("progress ", 0) == 0 || Contains(line, "[error] ")) << line;
    EXPECT_TRUE(Contains(stderr_, "[error] x --- 1920"));

    std::string file = hubtest::ReadFile(temp_ / "run.log");
    for (const char* kept : {"[error] x --- 1920", "[warning] ####ZIP: start to unzip:bytes.zip", "[info] ======Enter Game========",
                             "[debug] hubkit: served GET /android/test/1/mainapp.zip.txt 200", "[info] hubkit: reached play-button",
                             "[info] hubkit: summary: "})
        EXPECT_TRUE(Contains(file, kept)) << kept;
    EXPECT_FALSE(Contains(file, "progress ")) << "the bar is for the screen";
    // The outcome goes to stdout as well, and only there off the file.
    EXPECT_TRUE(Contains(stdout_, "hubkit: summary: "));
    EXPECT_FALSE(Contains(stderr_, "hubkit: summary: "));
}

TEST_F(HubkitRunLogTest, JsonIsOneObjectARecord) {
    Run("--log-json --log-time wall --log-level debug");
    int lists = 0;
    bool sourced = false, progress = false;
    for (const std::string& line : Lines(stderr_)) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(json.is_object()) << line;
        ASSERT_TRUE(json["time"].is_string()) << line;
        EXPECT_TRUE(std::regex_match(json["time"].get<std::string>(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")))
            << line;
        ASSERT_TRUE(json["message"].is_string()) << line;
        std::string message = json["message"];
        if (message.rfind("downloadHandler...", 0) == 0) {
            ++lists;
            EXPECT_TRUE(Contains(message, "\nmainappraw/news/today.txt|")) << message;
        }
        sourced = sourced || (json.value("source", "") == "AssetBundleManager" && message.rfind("AssetBundleManager>>>", 0) == 0);
        progress = progress || (message == "progress 100%" && json["source"] == "hubkit");
    }
    EXPECT_EQ(lists, 2);
    EXPECT_TRUE(sourced) << "records name the class they come from";
    EXPECT_TRUE(progress) << "progress comes as records too";
}

} // namespace
