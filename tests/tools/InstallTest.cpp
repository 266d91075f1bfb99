#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;

using hubtest::Quote;

// `cmake --install` puts the command, the library, the sample app and its content under a
// prefix; the installed command finds its sample there and runs it with no build tree in sight.
TEST(InstallTest, TheInstalledCommandRunsItsOwnSample) {
    hubtest::TempDir temp("hubkit-install");
    fs::path prefix = temp / "prefix";
    fs::path build = fs::path(HUBKIT_CLI_PATH).parent_path();
    auto installed = hubtest::RunShell("cmake --install " + Quote(build) + " --prefix " + Quote(prefix));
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

} // namespace
