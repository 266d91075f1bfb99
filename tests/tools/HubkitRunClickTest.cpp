#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;
using hubtest::Quote;
using hubtest::RunHubkit;

constexpr const char* kPlayButton = "LaunchPage/Armature/paizi1/Button";

class HubkitRunClickTest : public ::testing::Test {
protected:
    std::string Folders() const { return " --data " + Quote(temp_ / "data") + " --cache " + Quote(temp_ / "cache"); }
    hubtest::TempDir temp_{"hubkit-click"};
};

// The play button is pressed by its path once it shows, as --press-play does, and the run ends
// when the scene named by --stop-at scene: opens.
TEST_F(HubkitRunClickTest, AClickWaitsForItsButtonAndTheRunStopsAtTheNamedScene) {
    auto run = RunHubkit(std::string("run --clock virtual --click ") + kPlayButton +
                         " --stop-at scene:MainApp_MainPage" + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, std::string("hubkit: clicking ") + kPlayButton)) << run.output;
    EXPECT_TRUE(Contains(run.output, "hubkit: reached scene:MainApp_MainPage after")) << run.output;
    // The click came once the button showed, not before.
    EXPECT_LT(run.output.find("^^^Stop Timer"), run.output.find("hubkit: clicking")) << run.output;
}

// Offline, the popup covers the play button until its close button is pressed; the press of
// play waits for that. With nothing to close it, the covered button fails the run.
TEST_F(HubkitRunClickTest, OfflinePlayIsPressedOnceThePopupIsClosed) {
    auto run = RunHubkit("run --clock virtual --offline --click NoInternetPopup/Panel/Close --press-play "
                         "--stop-at main-page" + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LT(run.output.find("hubkit: clicking NoInternetPopup/Panel/Close"), run.output.find("hubkit: pressing play"))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "hubkit: reached main-page after")) << run.output;

    auto covered = RunHubkit("run --clock virtual --offline --press-play --stop-at main-page" + Folders());
    EXPECT_EQ(covered.exitCode, 2) << covered.output;
    EXPECT_TRUE(Contains(covered.output, "something covers it")) << covered.output;
}

TEST_F(HubkitRunClickTest, AButtonThatNeverShowsIsNeverPressed) {
    auto run = RunHubkit("run --clock virtual --offline --click LaunchPage/NoSuchButton --stop-at 12" + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "hubkit: clicking")) << run.output;
    EXPECT_TRUE(Contains(run.output, "hubkit: reached 12 after")) << run.output;
}

// A typo in what a run waits for never hangs it in silence: while it waits it says, every few
// seconds of game time, what it waits for and which buttons are there; once the screen rests
// with the awaited thing impossible, or --timeout passes, it ends with exit 4 saying so.
TEST_F(HubkitRunClickTest, ARunWaitingForWhatNeverComesSaysSoAndEndsWithExit4) {
    struct Case {
        std::string arguments;
        std::string says;
    };
    for (const Case& c : {
             Case{"--press-play --click MainPage/Apps/Content/1/tapstr",
                  "--rest-timeout: the screen has not changed for 30 s of game time while waiting for --click "
                  "MainPage/Apps/Content/1/tapstr (no object at that path); on screen (scene \"MainApp_MainPage\")"},
             Case{"--press-play --stop-at scene:TapStar_Gam", "while waiting for --stop-at scene:TapStar_Gam"},
             Case{"--stop-at main-page", "while waiting for --stop-at main-page; on screen (scene \"MainApp_Launch\"): buttons LaunchPage/Armature/paizi1/Button"},
             Case{"--rest-timeout 0 --timeout 40 --press-play --stop-at scene:Nowhere",
                  "--timeout: 40 s of game time passed while waiting for --stop-at scene:Nowhere"},
         }) {
        SCOPED_TRACE(c.arguments);
        auto run = RunHubkit("run --clock virtual " + c.arguments + Folders());
        EXPECT_EQ(run.exitCode, 4) << run.output;
        EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
        EXPECT_TRUE(Contains(run.output, "hubkit: waiting for ")) << run.output;
        EXPECT_TRUE(Contains(run.output, "hubkit: summary: ")) << run.output;
    }
    // The buttons that are there are named, so the typo shows beside the right path.
    auto run = RunHubkit("run --clock virtual --press-play --click MainPage/Apps/Content/1/tapstr" + Folders());
    EXPECT_TRUE(Contains(run.output, "buttons ")) << run.output;
    EXPECT_TRUE(Contains(run.output, "MainPage/Apps/Content/1/tapstar")) << run.output;
}

TEST_F(HubkitRunClickTest, BadClickStopAndLaunchSceneValuesAreRefused) {
    struct Case {
        std::string arguments;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {"run --stop-at scene:", 1, "--stop-at: wants play-button, main-page or a number of seconds of game time, or scene:NAME"},
        {"run --click ''", 1, "--click: wants the path of a button's object"},
        {"run --click A//B", 1, "--click: wants the path of a button's object"},
        {"run --launch-scene ../x", 1, "--launch-scene: wants the name of a built-in scene"},
        {"run --clock virtual --launch-scene NoSuchScene" + Folders(), 2, "has no scene \"NoSuchScene\" in Scenes/"},
    };
    for (const Case& c : cases) {
        auto result = RunHubkit(c.arguments);
        EXPECT_EQ(result.exitCode, c.code) << c.arguments << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << c.arguments << "\n" << result.output;
    }
}

} // namespace
