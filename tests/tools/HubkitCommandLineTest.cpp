#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;
using hubtest::Lines;

using hubtest::Quote;
using hubtest::RunHubkit;

// Every exit code of the table in `hubkit help`, each reached the way an operator would.
class HubkitExitCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A content server that has nothing: every probe answers 404.
        nothing_.Start();
    }
    std::string Folders() const { return " --data " + Quote(temp_ / "data") + " --cache " + Quote(temp_ / "cache"); }
    hubtest::TempDir temp_{"hubkit-exit"};
    webtest::LoopbackServer nothing_;
};

TEST_F(HubkitExitCodeTest, EachCaseExitsWithItsCode) {
    // A store that cannot be opened at all: a folder where its file should be (a file that is not
    // a database is set aside and replaced, so it would not do).
    fs::create_directories(temp_ / "spoilt" / "data.db");
    // An app whose app.json has a trailing comma on its second line.
    fs::copy(fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "app", temp_ / "app", fs::copy_options::recursive);
    hubtest::WriteFile(temp_ / "app" / "app.json", "{\n  \"name\": \"x\",\n}\n");
    std::string run = "run --clock virtual --stop-at play-button";
    // An app that trusts another signing key than the one its code module was signed with.
    fs::copy(fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "app", temp_ / "otherkey", fs::copy_options::recursive);
    {
        std::string json = hubtest::ReadFile(temp_ / "otherkey" / "app.json");
        const std::string field = "\"codeModulePublicKey\": \"";
        const size_t at = json.find(field);
        ASSERT_NE(at, std::string::npos) << json;
        // Another valid Ed25519 public key: 32 bytes, base64.
        json.replace(at + field.size(), 44, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        hubtest::WriteFile(temp_ / "otherkey" / "app.json", json);
    }
    std::string emptyServer = " --server " + nothing_.Url("/");
    struct Case {
        std::string arguments;
        int code;
        std::string says;
    };
    const Case cases[] = {
        // 0: done, the stop condition reached; a failed update does not change it.
        {"", 0, "Usage: hubkit"},
        {"help", 0, "Exit codes:"},
        {"help", 0, "Usage: hubkit [OPTIONS] [SUBCOMMAND]"},
        {"help run", 0, "--stop-at"},
        {"run --help", 0, "--log-level"},
        {run + " --offline" + Folders(), 0, "hubkit: reached play-button"},
        {run + emptyServer + Folders(), 0, "update failed"},
        // 1: the command line is wrong; one line says so and one says where to look.
        {"bogus", 1, "hubkit: unknown command \"bogus\""},
        {"help bogus", 1, "no command \"bogus\""},
        {"--verbose", 1, "--verbose goes with --version"},
        {"run --bogus", 1, "hubkit: run: "},
        {"run --screen wide", 1, "--screen: wants WxH"},
        {"run --stop-at soon", 1, "--stop-at: wants play-button, main-page or a number"},
        {"run --server ftp://a/", 1, "--server: wants an http:// or https:// base URL"},
        {"run --server http://a/ --server http://b/ --server http://c/", 1, "once or twice"},
        {"run --server http://a/ --serve-content " + Quote(temp_.path()), 1, "--server excludes --serve-content"},
        {"run --serve-content " + Quote(temp_ / "none"), 1, "--serve-content"},
        {"run --log-level loud", 1, "--log-level"},
        {"run --install ../up", 1, "is not a sub app name"},
        {"publish --source a --out b --version 0", 1, "--version: must be a whole number of at least 1"},
        {"publish --source a --out b --version 1 --builtin-sub level1", 1, "--builtin-sub requires --builtin-into"},
        {"serve " + Quote(temp_ / "none"), 1, "hubkit: serve: "},
        // 2: the work cannot be done.
        {"run --app " + Quote(temp_ / "missing") + Folders(), 2, "is not a readable folder: No such file or directory"},
        {"run --app " + Quote(temp_ / "app") + Folders(), 2, "app.json\" is not a JSON object: parse error at line 3, column 1"},
        {run + " --offline --log-file " + Quote(temp_ / "no" / "such" / "run.log") + Folders(), 2,
         "No such file or directory"},
        {"publish --source " + Quote(temp_ / "missing") + " --out " + Quote(temp_ / "out") + " --version 1", 2,
         "hubkit: publish: "},
        // 3: --strict, and the update, an install or the store failed.
        {run + emptyServer + " --strict" + Folders(), 3, "hubkit: --strict: the update failed"},
        {run + " --offline --strict --install level7 --server " + nothing_.Url("/") + Folders(), 3,
         "the install of level7 failed"},
        {run + " --offline --strict --data " + Quote(temp_ / "spoilt") + " --cache " + Quote(temp_ / "cache"), 3,
         "the key/value store could not be opened"},
        {run + " --offline --strict --app " + Quote(temp_ / "otherkey") +
             Folders(),
         3, "hubkit: --strict: the code module did not load"},
    };
    for (const Case& c : cases) {
        auto result = RunHubkit(c.arguments);
        EXPECT_EQ(result.exitCode, c.code) << c.arguments << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << c.arguments << "\n" << result.output;
        if (c.code == 1) {
            // One line and a hint, nothing else: the run never started.
            auto lines = Lines(result.output);
            ASSERT_EQ(lines.size(), 2u) << c.arguments << "\n" << result.output;
            EXPECT_EQ(lines[0].rfind("hubkit: ", 0), 0u) << lines[0];
            EXPECT_TRUE(Contains(lines[1], "hubkit help")) << lines[1];
        }
    }
    EXPECT_FALSE(fs::exists(temp_ / "out")) << "a refused publish writes nothing";
}

// 130: Ctrl-C ends the run at the next frame with one line, and undoes the terminal's bar.
TEST_F(HubkitExitCodeTest, CtrlCEndsTheRunWithOneLine) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
        bool sent = false;
        auto child = hubtest::RunChild({HUBKIT_CLI_PATH, "run", "--clock", "virtual", "--offline", "--data",
                                        (temp_ / "data").string(), "--cache", (temp_ / "cache").string()},
                                       terminal, [&sent](const std::string& output, pid_t pid) {
                                           // Once the page is well under way, as a person would.
                                           if (!sent && Contains(output, "Copy Sub Finish")) {
                                               sent = true;
                                               kill(pid, SIGINT);
                                           }
                                       });
        ASSERT_TRUE(sent) << child.output;
        EXPECT_EQ(child.exitCode, 130) << child.output;
        EXPECT_FALSE(child.signalled);
        std::string tail = child.output.substr(child.output.find("Copy Sub Finish"));
        std::regex said("hubkit: interrupted after [0-9.]+ s of game time\r?\n$");
        EXPECT_TRUE(std::regex_search(tail, said)) << tail;
        EXPECT_FALSE(Contains(tail, "hubkit: summary")) << "the interrupted run says one line";
        if (terminal) {
            // The line is wiped before the message takes it: no bar is left half drawn before it.
            size_t at = tail.rfind("hubkit: interrupted");
            EXPECT_EQ(tail.substr(at - 5, 5), "\r\033[2K") << tail;
        }
    }
}

TEST(HubkitVersionTest, TheVersionComesFromTheBuildAndVerboseNamesTheLibraries) {
    auto plain = RunHubkit("--version");
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(std::regex_match(plain.output, std::regex("hubkit [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << plain.output;
    auto verbose = RunHubkit("--version --verbose");
    EXPECT_EQ(verbose.exitCode, 0);
    auto lines = Lines(verbose.output);
    ASSERT_EQ(lines.size(), 5u) << verbose.output;
    EXPECT_EQ(lines[0] + "\n", plain.output);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("libcurl [0-9.]+.*"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("libzip [0-9.]+"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("SQLite [0-9.]+"))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("OpenSSL [0-9.]+.*"))) << lines[4];
}

} // namespace
