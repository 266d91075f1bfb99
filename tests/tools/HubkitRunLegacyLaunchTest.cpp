#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hubtest::Contains;
using hubtest::Quote;
using hubtest::RunHubkit;

// The sample's second launch scene uses the legacy controller. It extracts no main app, so it
// runs over a data folder where the ordinary launch ran once; it opens the main page by itself
// once its 20 s from the run's start have passed.
TEST(HubkitRunLegacyLaunchTest, TheLegacySceneOpensTheMainPageWhenItsBudgetIsSpent) {
    hubtest::TempDir temp{"hubkit-legacy"};
    std::string folders = " --data " + Quote(temp / "data") + " --cache " + Quote(temp / "cache");
    auto first = RunHubkit("run --clock virtual --offline --stop-at play-button" + folders);
    ASSERT_EQ(first.exitCode, 0) << first.output;

    auto run = RunHubkit("run --clock virtual --offline --launch-scene MainApp_LaunchLegacy --stop-at main-page" + folders);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "[info] Copy Sub Finish")) << run.output;
    EXPECT_TRUE(Contains(run.output, "[warning] unzip==succcess")) << run.output;
    EXPECT_TRUE(Contains(run.output, "[warning] time_spent==20")) << run.output;
    EXPECT_FALSE(Contains(run.output, "no mark time set")) << run.output;
    EXPECT_TRUE(Contains(run.output, "[info] Crashlytics init Success")) << run.output;
    EXPECT_TRUE(Contains(run.output, "hubkit: reached main-page after 20.")) << run.output;
}

// On a data folder where the ordinary launch never ran, the main page's bundle is not there: the
// run says so and ends as a fatal error instead of resting at 100%.
TEST(HubkitRunLegacyLaunchTest, OnAFreshDataFolderTheRunEndsWithAnErrorWhenTheMainPageCannotOpen) {
    hubtest::TempDir temp{"hubkit-legacy-fresh"};
    std::string folders = " --data " + Quote(temp / "data") + " --cache " + Quote(temp / "cache");
    auto run = RunHubkit("run --clock virtual --offline --launch-scene MainApp_LaunchLegacy --stop-at main-page" + folders);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run.output, "MainAppLaunchController: the main page cannot open: the bundle "
                                     "\"mainapp/mainapp_mainpage.abpack\" did not load"))
        << run.output;
    EXPECT_FALSE(Contains(run.output, "hubkit: reached main-page")) << run.output;
}

} // namespace
