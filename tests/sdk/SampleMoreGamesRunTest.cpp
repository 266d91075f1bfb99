#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The sample's main page places the more-games button where a finger can reach it: a press on
// its icon (the run waits until an icon shows and nothing covers it) opens the promoted app's
// store page with its campaign.
TEST(SampleMoreGamesRunTest, TheMainPagesMoreGamesButtonTakesAPressAndOpensTheStore) {
    hubtest::TempDir temp("hubkit-sample-moregames");
    auto run = hubtest::RunHubkit("run --clock virtual --press-play --click MainPage/[MoreGameButton]/IconButton"
                                  " --stop-at 8 --data " + (temp / "data").string() + " --cache " + (temp / "cache").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Event:moregame_clicked (icon:puzzle.png) (store_id:com.hubkit.puzzle)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("openApplicationMarket:market://details?id=com.hubkit.puzzle&referrer="), std::string::npos)
        << run.output;
}

} // namespace
