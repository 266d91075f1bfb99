#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;
using hubtest::Quote;
using hubtest::RunHubkit;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string Stored(const fs::path& db, const std::string& key) {
    sqlite3* handle = nullptr;
    std::string value = "<none>";
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "SELECT value FROM mainapp WHERE key = ?", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (statement && sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return value;
}

constexpr const char* kLevel1 = "MainPage/Apps/Content/0/level1";
constexpr const char* kTapStar = "MainPage/Apps/Content/1/tapstar";

// The road from the play button into a sub app, through the sample's code module: its main page,
// the loading page and the sub apps' scenes. The main page's sub apps are the cards of a recycling
// list; at rest card r shows catalogue entry r (level1, then tapstar), its button named after it.
class HubkitRunRoadTest : public ::testing::Test {
protected:
    std::string Folders() const { return " --data " + Quote(temp_ / "data") + " --cache " + Quote(temp_ / "cache"); }
    hubtest::TempDir temp_{"hubkit-road"};
};

// The server-only sub app: the first press installs it, the second enters it, on either clock.
TEST_F(HubkitRunRoadTest, TheServerOnlySubAppIsInstalledThenEntered) {
    for (const char* clock : {"virtual", "real"}) {
        SCOPED_TRACE(clock);
        fs::remove_all(temp_.path() / "data");
        auto run = RunHubkit(std::string("run --clock ") + clock + " --press-play --click " + kTapStar + " --click " +
                             kTapStar + " --stop-at scene:TapStar_Game --log-level debug" + Folders());
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, "LoadDll: loaded the code module \"mainapp_logic\"")) << run.output;
        EXPECT_TRUE(Contains(run.output, "SampleMainPage: installed tapstar")) << run.output;
        // The button told the install's progress, then that a press now plays.
        EXPECT_TRUE(Contains(run.output, "SampleMainPage: button tapstar reads \"Installing 0%\"")) << run.output;
        EXPECT_TRUE(Contains(run.output, "SampleMainPage: button tapstar reads \"Play\"")) << run.output;
        EXPECT_TRUE(Contains(run.output, "SampleLoadingPage: opening tapstar 1: tapstar/tapstar_game.abpack, scene TapStar_Game"))
            << run.output;
        EXPECT_TRUE(Contains(run.output, "hubkit: reached scene:TapStar_Game")) << run.output;
        EXPECT_TRUE(fs::exists(temp_.path() / "data" / "tapstar" / "tapstar_game.abpack"));
        EXPECT_EQ(Stored(temp_.path() / "data" / "data.db", "nextApp"), "tapstar");
    }
}

// The built-in sub app is entered at the first press; its taps are scored in the store, and its
// back button returns to the main page, from where it is entered again.
TEST_F(HubkitRunRoadTest, TheBuiltInSubAppKeepsItsScoreAndGoesBackToTheMainPage) {
    auto run = RunHubkit(std::string("run --clock virtual --press-play --click ") + kLevel1 +
                         " --click Game/Target --click Game/Target --click Game/Back --click " + kLevel1 +
                         " --click Game/Target --stop-at 40" + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "SampleLoadingPage: opening level1 1: level1/level1_game.abpack, scene Level1_Game"), 2u)
        << run.output;
    EXPECT_TRUE(Contains(run.output, "SampleTapGame: level1 score 3")) << run.output;
    EXPECT_EQ(Stored(temp_.path() / "data" / "data.db", "level1_score"), "3");
}

// A sub app the server does not have: the install fails, the button says so and a second press
// tries again.
TEST_F(HubkitRunRoadTest, AFailedInstallSaysSoAndCanBeRetried) {
    fs::path shipped = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "shipped-www";
    auto run = RunHubkit("run --clock virtual --serve-content " + Quote(shipped) +
                         " --press-play --click " + kTapStar + " --click " + kTapStar + " --stop-at 90 --log-level debug" +
                         Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "SampleMainPage: the install of tapstar failed"), 2u) << run.output;
    EXPECT_EQ(Count(run.output, "SampleMainPage: button tapstar reads \"Install failed, tap to retry\""), 2u)
        << run.output;
    EXPECT_FALSE(Contains(run.output, "SampleLoadingPage: opening")) << run.output;
}

} // namespace
