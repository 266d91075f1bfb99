#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;

using hubtest::Quote;

// The one line that starts with "hubkit: summary: ".
std::string SummaryOf(const std::string& output) {
    // Only a match at position 0 counts, so a log record such as "[info] hubkit: summary: ..." is
    // passed over. With no summary the result is empty and the callers' Contains checks fail; with
    // two, the test is marked failed and the later line is returned.
    std::istringstream lines(output);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("hubkit: summary: ", 0) == 0) {
            EXPECT_TRUE(found.empty()) << "one summary line";
            found = line;
        }
    return found;
}

// The sample tree sits beside the command: a binary at /b/hubkit gives /b/sample. The path is
// built at the first call and lives until the program ends, so the reference stays valid.
const fs::path& Sample() {
    static const fs::path sample = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample";
    return sample;
}

// Runs of the sample app against content servers that fail in one way or another; the summary
// says what happened in words.
class HubkitRunSummaryTest : public ::testing::Test {
protected:
    // Takes the folder as an argument so that a loop can give each case its own. The extra
    // arguments go last, after the fixed flags.
    static hubtest::RunResult Run(const hubtest::TempDir& temp, const std::string& arguments) {
        return hubtest::RunHubkit("run --clock virtual --stop-at play-button --data " + Quote(temp / "data") + " --cache " +
                                  Quote(temp / "cache") + " " + arguments);
    }
    // Two calls in one test share temp_, so the second run starts from the data and cache of the
    // first.
    hubtest::RunResult Run(const std::string& arguments) { return Run(temp_, arguments); }
    hubtest::TempDir temp_{"hubkit-summary"};
};

// The order of the two runs is the point: the first fills the data folder, and the second has to
// recognise that nothing is left to extract or fetch. The patterns stop before the port, which the
// test does not know.
TEST_F(HubkitRunSummaryTest, AnUpdateThatWorkedIsCountedAndASecondFindsNothingNew) {
    auto first = Run("");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::string summary = SummaryOf(first.output);
    EXPECT_TRUE(Contains(summary, "extracted 6 built-in packages (")) << summary;
    EXPECT_TRUE(Contains(summary, "update from http://127.0.0.1:")) << summary;
    EXPECT_TRUE(Contains(summary, ": 2 files new or changed, fetched 2 (110 B) and applied them")) << summary;
    EXPECT_TRUE(Contains(summary, "; times: extraction ")) << summary;
    EXPECT_TRUE(Contains(summary, ", update ")) << summary;
    EXPECT_TRUE(Contains(summary, ", launch end ")) << summary;

    // Same folders as before: the 2 changed files are now in place, so all 23 listed files count
    // as current.
    auto second = Run("");
    summary = SummaryOf(second.output);
    EXPECT_TRUE(Contains(summary, "nothing to extract; update from http://127.0.0.1:")) << summary;
    EXPECT_TRUE(Contains(summary, ": nothing new among 23 listed files;")) << summary;
}

TEST_F(HubkitRunSummaryTest, AFailedUpdateNamesItsCause) {
    struct Case {
        std::string what;
        std::string missing;  // what the served tree lacks
        std::string says;     // after "update failed: "; {url} is the server's base URL
    };
    // The three cases fail at successive stages: the probe for the version folder, the file list,
    // then one file the list still names. The base URL ends in a slash, so none follows {url} in
    // the templates.
    const Case cases[] = {
        {"no server has the version folder", "mainapp.zip.txt", "{url}android/test/1/mainapp.zip.txt answered 404 (3 probes)"},
        {"the file list is gone", "mainapp.txt", "the file list {url}android/test/1/mainapp.txt answered 404"},
        {"a listed file is gone", "mainappraw/news/extra.txt",
         "1 file could not be fetched from {url} (mainappraw/news/extra.txt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of the sample's content tree, less one file, served on 127.0.0.1.
        hubtest::TempDir temp("hubkit-summary-case");
        // Working on a copy keeps the shared sample whole for the other tests and cases.
        fs::copy(Sample() / "www", temp / "www", fs::copy_options::recursive);
        fs::remove(temp / "www" / "android" / "test" / "1" / c.missing);
        webtest::LoopbackServer server;
        // The tree is mounted before the server starts, so the first request can already find it.
        // The server lives in this process and has to outlast the child's run.
        ASSERT_TRUE(server.http().set_mount_point("/", (temp / "www").string()));
        server.Start();
        std::string url = server.Url("/");
        auto run = Run(temp, "--server " + url);
        ASSERT_EQ(run.exitCode, 0) << "the hub goes on without its update\n" << run.output;
        std::string says = c.says;
        for (size_t at; (at = says.find("{url}")) != std::string::npos;) says.replace(at, 5, url);
        // Whether the other changed file arrived before the failure ends the run depends on timing:
        // the summary may add what was fetched, "(fetched 1 (69 B))", after the cause.
        EXPECT_TRUE(Contains(SummaryOf(run.output), "; update failed: " + says + ";") ||
                    Contains(SummaryOf(run.output), "; update failed: " + says + " (fetched "))
            << run.output;
    }
}

// With two servers the probes of both are told; the same answer from both is said once.
TEST_F(HubkitRunSummaryTest, TheServersThatFailedTheProbeAreNamedWithTheirAnswers) {
    webtest::LoopbackServer empty, alsoEmpty;  // nothing to serve: 404 for everything
    empty.Start();
    alsoEmpty.Start();
    // A port nobody listens on: a server that was, and is gone.
    std::string gone;
    {
        // The inner braces matter: the server goes away at the closing one, while its address
        // survives as a string in the outer variable.
        webtest::LoopbackServer stopped;
        stopped.Start();
        gone = stopped.Url("/");
    }
    struct Case {
        std::string servers;
        std::string says;
    };
    // Two equal answers are folded into one phrase that names the first server's URL; two
    // different answers are told one by one, in the order of the flags. The connection error is
    // matched word for word, so a change in its wording breaks this test.
    const Case cases[] = {
        {"--server " + empty.Url("/") + " --server " + alsoEmpty.Url("/"),
         "update failed: " + empty.Url("/android/test/1/mainapp.zip.txt") + " answered 404 on both servers;"},
        {"--server " + gone + " --server " + empty.Url("/"),
         "update failed: " + gone + "android/test/1/mainapp.zip.txt could not be reached (Couldn't connect to server) and " +
             empty.Url("/android/test/1/mainapp.zip.txt") + " answered 404;"},
    };
    for (const Case& c : cases) {
        hubtest::TempDir temp("hubkit-summary-probes");
        auto run = Run(temp, c.servers);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Both cases include the server called empty, so the warning about its 404 is expected in
        // either run.
        EXPECT_TRUE(Contains(SummaryOf(run.output), c.says)) << run.output;
        // The log says the same after each probe.
        EXPECT_TRUE(Contains(run.output, "[warning] CheckURL:" + empty.Url("/android/test/1/mainapp.zip.txt") + ": status 404"))
            << run.output;
    }
}

TEST_F(HubkitRunSummaryTest, AnInstallIsToldWithItsServerOrWhyItFailed) {
    auto installed = Run("--install level1");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_TRUE(Contains(installed.output, "hubkit: installed level1\n")) << installed.output;
    // The port differs from run to run, hence a pattern with [0-9]+ and escaped dots instead of a
    // plain text search.
    EXPECT_TRUE(std::regex_search(SummaryOf(installed.output), std::regex("; installed level1 from http://127\\.0\\.0\\.1:[0-9]+/;")))
        << installed.output;

    // The sample has no level7, so the probe for its version file gets a 404 and the summary has
    // to give that as the reason.
    auto failed = Run("--install level7");
    ASSERT_EQ(failed.exitCode, 0) << "only --strict makes a failed install fail the run\n" << failed.output;
    EXPECT_TRUE(std::regex_search(SummaryOf(failed.output),
                                  std::regex("; install of level7 failed: http://127\\.0\\.0\\.1:[0-9]+/android/test/1/"
                                             "level7\\.zip\\.txt answered 404 \\(3 probes\\);")))
        << failed.output;
}

TEST_F(HubkitRunSummaryTest, AnAppWithoutServersIsToldSo) {
    // The app is copied because its settings are rewritten below; the shared sample keeps its
    // server list.
    fs::copy(Sample() / "app", temp_ / "app", fs::copy_options::recursive);
    auto settings = nlohmann::json::parse(hubtest::ReadFile(temp_ / "app" / "app.json"));
    settings["settings"]["contentServers"] = nlohmann::json::array();
    hubtest::WriteFile(temp_ / "app" / "app.json", settings.dump());
    // No --server flag is passed, as it would replace the empty list and hide the case.
    auto run = Run("--app " + Quote(temp_ / "app"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(SummaryOf(run.output), "; update failed: no content server is set (")) << run.output;
}

} // namespace

namespace {

// Along the road into a sub app, the summary keeps each app's work apart: the start-up update's
// numbers are the main app's alone, what the presses did is told under the sub app's name, and
// the code module is named with its version. --summary-json holds the same facts.
TEST(HubkitRunSummaryPerAppTest, PressesAreToldPerAppAndTheJsonHoldsTheSameFacts) {
    hubtest::TempDir temp("hubkit-summary-road");
    const std::string folders = " --data " + Quote(temp / "data") + " --cache " + Quote(temp / "cache");
    const fs::path json = temp / "summary.json";
    auto road = hubtest::RunHubkit("run --clock virtual --press-play --click MainPage/Apps/Content/1/tapstar --click "
                                   "MainPage/Apps/Content/1/tapstar --stop-at scene:TapStar_Game --summary-json " +
                                   Quote(json) + folders);
    ASSERT_EQ(road.exitCode, 0) << road.output;
    std::string summary = SummaryOf(road.output);
    EXPECT_TRUE(Contains(summary, ": 2 files new or changed, fetched 2 (110 B) and applied them;")) << summary;
    EXPECT_TRUE(Contains(summary, "; code module mainapp_logic: MainApp 1.0.0;")) << summary;
    EXPECT_TRUE(Contains(summary, "; tapstar: installed from http://127.0.0.1:")) << summary;
    EXPECT_TRUE(Contains(summary, ", then updated: 1 file new or changed, fetched 1 (91 B) and applied it;")) << summary;

    std::ifstream in(json);
    auto facts = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(facts.is_object()) << "the file is JSON";
    EXPECT_EQ(facts["summary"], summary);
    EXPECT_EQ(facts["update"]["outcome"], "done");
    EXPECT_EQ(facts["update"]["fetched"], 2);
    EXPECT_EQ(facts["codeModule"]["loaded"], true);
    EXPECT_EQ(facts["codeModule"]["module"], "MainApp 1.0.0");
    EXPECT_EQ(facts["apps"]["tapstar"]["install"], "succeeded");
    EXPECT_EQ(facts["apps"]["tapstar"]["update"], "succeeded");
    EXPECT_EQ(facts["apps"]["tapstar"]["fetched"], 1);
    EXPECT_FALSE(facts["apps"].contains("mainapp"));

    // Entering again finds nothing new for the sub app, and says so under its name.
    auto again = hubtest::RunHubkit("run --clock virtual --press-play --click MainPage/Apps/Content/1/tapstar --stop-at "
                                    "scene:TapStar_Game" + folders);
    EXPECT_TRUE(Contains(SummaryOf(again.output), "; tapstar: checked from http://127.0.0.1:")) << again.output;
    EXPECT_TRUE(Contains(SummaryOf(again.output), ": nothing new among 3 listed files;")) << again.output;
}

// A code module that does not load leaves the run going (exit 0 without --strict), but the
// summary says so and why; the JSON too.
TEST(HubkitRunSummaryPerAppTest, ACodeModuleThatDidNotLoadIsNamedWithItsReason) {
    hubtest::TempDir temp("hubkit-summary-module");
    fs::copy(Sample() / "app", temp / "app", fs::copy_options::recursive);
    nlohmann::json app;
    std::ifstream(temp / "app" / "app.json") >> app;
    app["settings"]["codeModule"] = "missing_logic";
    std::ofstream(temp / "app" / "app.json") << app.dump();
    const fs::path json = temp / "summary.json";
    auto run = hubtest::RunHubkit("run --clock virtual --stop-at play-button --app " + Quote(temp / "app") +
                                  " --serve-content " + Quote(Sample() / "www") + " --data " + Quote(temp / "data") +
                                  " --cache " + Quote(temp / "cache") + " --summary-json " + Quote(json));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(SummaryOf(run.output), "; code module missing_logic not loaded: ")) << run.output;
    std::ifstream in(json);
    auto facts = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(facts.is_object());
    EXPECT_EQ(facts["codeModule"]["loaded"], false);
    EXPECT_TRUE(facts["codeModule"].contains("error"));
    EXPECT_EQ(facts["strictFailures"].size(), 1u);
}

} // namespace
