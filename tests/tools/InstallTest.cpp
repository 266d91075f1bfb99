#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace install_test {

using hubtest::Contains;

using hubtest::Quote;

// `cmake --install` puts the command, the library, the sample app and its content under a
// prefix; the installed command finds its sample there and runs it with no build tree in sight.
TEST(InstallTest, TheInstalledCommandRunsItsOwnSample) {
    hubtest::TempDir temp("hubkit-install");
    fs::path prefix = temp / "prefix";
    fs::path build = fs::path(HUBKIT_CLI_PATH).parent_path();
    auto installed = hubtest::InstallInto(prefix);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    fs::path hubkit = prefix / "bin" / "hubkit";
    ASSERT_TRUE(fs::exists(hubkit));
    EXPECT_TRUE(fs::exists(prefix / "share" / "hubkit" / "sample" / "app" / "StreamingAssets" / "mainapp.zip"));
    EXPECT_TRUE(fs::exists(prefix / "share" / "hubkit" / "sample" / "www" / "android" / "test" / "1" / "mainapp.txt"));

    // The library is found beside the command, not in the build tree.
    auto dynamic = hubtest::RunShell("readelf -d " + Quote(hubkit));
    if (dynamic.exitCode == 0) {
        EXPECT_TRUE(Contains(dynamic.output, "$ORIGIN/../")) << dynamic.output;
        EXPECT_FALSE(Contains(dynamic.output, build.string())) << dynamic.output;
    }

    auto run = hubtest::RunShell(Quote(hubkit) + " run --clock virtual --stop-at play-button --data " + Quote(temp / "data") +
                                 " --cache " + Quote(temp / "cache"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "hubkit: serving " + (prefix / "share" / "hubkit" / "sample" / "www").string())) << run.output;
    EXPECT_TRUE(Contains(run.output, "2 files new or changed, fetched 2")) << run.output;
}

// An operator's manual page and shell completion come with the install, and both follow the
// command's own help: every command has its section, and completion offers what `help` lists.
TEST(InstallTest, TheManualPageAndCompletionComeWithTheCommand) {
    hubtest::TempDir temp("hubkit-install");
    fs::path prefix = temp / "prefix";
    fs::path build = fs::path(HUBKIT_CLI_PATH).parent_path();
    auto installed = hubtest::InstallInto(prefix);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;

    fs::path completion = prefix / "share" / "bash-completion" / "completions" / "hubkit";
    ASSERT_TRUE(fs::exists(completion));
    struct Case {
        std::string words;  // the line typed so far; the last word is the one completed
        std::string offered;
    };
    for (const Case& c : {Case{"hubkit ru", "run"}, Case{"hubkit pu", "publish"}, Case{"hubkit run --stop", "--stop-at"},
                          Case{"hubkit run --clock vi", "virtual"}, Case{"hubkit serve --po", "--port"},
                          Case{"hubkit help ser", "serve"}}) {
        SCOPED_TRACE(c.words);
        fs::path script = temp / "complete.sh";
        std::ofstream(script) << "source " << Quote(completion) << "\nhubkit() { " << Quote(fs::path(HUBKIT_CLI_PATH))
                              << " \"$@\"; }\nCOMP_WORDS=(" << c.words << ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                              << "_hubkit\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        auto completed = hubtest::RunShell("bash " + Quote(script));
        ASSERT_EQ(completed.exitCode, 0) << completed.output;
        EXPECT_TRUE(Contains("\n" + completed.output, "\n" + c.offered + "\n")) << completed.output;
    }

    fs::path manual = prefix / "share" / "man" / "man1" / "hubkit.1";
    if (!fs::exists(build / "hubkit.1")) GTEST_SKIP() << "help2man is not installed, so the build made no manual page";
    ASSERT_TRUE(fs::exists(manual));
    auto text = hubtest::RunShell("cat " + Quote(manual));
    for (const char* section : {"COMMAND: RUN", "COMMAND: PUBLISH", "COMMAND: SERVE", "COMMAND: BUNDLE", "COMMAND: KEYGEN"})
        EXPECT_TRUE(Contains(text.output, section)) << section;
    EXPECT_TRUE(Contains(text.output, "stop\\-at")) << "the run command's flags are in it";
}

} // namespace install_test
