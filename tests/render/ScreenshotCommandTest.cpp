// `hubkit run --screenshot` and `--screenshot-every`: the pictures a run writes, and the flags'
// mistakes.

#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include "engine/assets/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One second at a picture every 0.25 is four steps and so five pictures, since both ends count.
// The --screenshot picture goes beside the folder, not into it, so the listing below holds the
// flip book alone.
TEST(ScreenshotCommandTest, AFlipBookIsNumberedFramesAndTheStopGetsItsOwnPicture) {
    hubtest::TempDir temp("hubkit-shots");
    const fs::path book = temp / "book";
    const fs::path last = temp / "last.png";
    auto run = hubtest::RunChild({HUBKIT_CLI_PATH, "run", "--data", (temp / "data").string(), "--cache", (temp / "cache").string(),
                                  "--clock", "virtual", "--stop-at", "1", "--screen", "320x180", "--screenshot-every", "0.25",
                                  book.string(), "--screenshot", last.string(), "--log-level", "error"},
                                 false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(book)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // Game time 0, 0.25, 0.5, 0.75 and 1 (the frame the run stops in).
    EXPECT_EQ(names, (std::vector<std::string>{"frame-0000.png", "frame-0001.png", "frame-0002.png", "frame-0003.png",
                                               "frame-0004.png"}));
    // One picture from each flag: both must decode and have the size given with --screen.
    for (const fs::path& picture : {book / "frame-0000.png", last}) {
        auto image = engine::ImageCodec::Decode("shot", hubtest::ReadFile(picture));
        ASSERT_TRUE(image) << picture;
        EXPECT_EQ(image->width, 320);
        EXPECT_EQ(image->height, 180);
    }
}

TEST(ScreenshotCommandTest, MistakenPictureFlagsAreRefusedBeforeTheRun) {
    hubtest::TempDir temp("hubkit-shots");
    // The flags under test, and the exit code and part of the message they must lead to. A flag
    // with a bad or absent value exits with 1; a well-formed one whose folder does not exist exits
    // with 2.
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        int exitCode;
        std::string said;
    };
    const Case cases[] = {
        {"no seconds", {"--screenshot-every", "soon", (temp / "book").string()}, 1, "wants a number of seconds above 0"},
        {"zero seconds", {"--screenshot-every", "0", (temp / "book").string()}, 1, "wants a number of seconds above 0"},
        {"no folder", {"--screenshot-every", "1"}, 1, "--screenshot-every"},
        {"a screenshot into a missing folder", {"--screenshot", (temp / "missing/shot.png").string()}, 2, "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {HUBKIT_CLI_PATH, "run", "--data", (temp / "data").string(), "--cache",
                                              (temp / "cache").string(), "--clock", "virtual", "--stop-at", "0.1"};
        // The flags go last. In the case without a folder the line therefore ends after the
        // seconds, and no other argument can be taken for the folder.
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        auto run = hubtest::RunChild(arguments, false);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(hubtest::Contains(run.output, c.said)) << run.output;
        // The line a run prints on getting to its stop must be absent, even though the stop is
        // only 0.1 away.
        EXPECT_FALSE(hubtest::Contains(run.output, "hubkit: reached")) << run.output;
    }
}

} // namespace
