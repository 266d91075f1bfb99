/*
 * Drives the hubkit run command end to end and judges it by its exit code, its printed text and
 * what it leaves in the data folder. The fixture gives each test a temporary folder, and Folders()
 * points the runs of that test at the same data and cache inside it. Once a run has returned,
 * ReadStore and ReadEvents load the SQLite store and the analytics log into maps for checking. The
 * cases cover a normal launch, an offline one, the press of play, bad arguments, a data folder
 * already locked and a stop after a set time.
 */
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using hubtest::RunHubkit;

// Read-only opening keeps a missing database from being created by the check itself. If the file
// cannot be opened or the table is not there, the map comes back empty, so a lookup yields "" and
// a comparison with "0" or "none" fails.
std::map<std::string, std::string> ReadStore(const fs::path& db) {
    std::map<std::string, std::string> rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, "SELECT key, value FROM mainapp", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        rows[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return rows;
}

// Each line of the log is parsed on its own, with exceptions off, so a line that is not a JSON
// object or has no name is skipped. Events are keyed by name: when one is logged twice, the later
// params replace the earlier.
std::map<std::string, nlohmann::json> ReadEvents(const fs::path& file) {
    std::map<std::string, nlohmann::json> events;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("name")) events[json["name"]] = json["params"];
    }
    return events;
}

class HubkitRunTest : public ::testing::Test {
protected:
    std::string Folders() const {
        return "--data " + (dir_ / "data").string() + " --cache " + (dir_ / "cache").string();
    }
    hubtest::TempDir temp_{"hubkit-run"};
    // Must stay below temp_: members are initialised in declaration order, and this one reads
    // temp_.
    const fs::path& dir_ = temp_.path();
};

TEST_F(HubkitRunTest, SampleAppReachesThePlayButtonAndLeavesLaunchKeysAndEvents) {
    auto run = RunHubkit("run --clock virtual --stop-at play-button " + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("hubkit: reached play-button"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[info] ======Enter Game========"), std::string::npos);
    EXPECT_NE(run.output.find("progress 100%"), std::string::npos);
    EXPECT_NE(run.output.find("[info] Crashlytics init Success"), std::string::npos) << "the launch scene holds it";

    auto store = ReadStore(dir_ / "data" / "data.db");
    // Only the key's presence is checked here, while the keys below have fixed values after a
    // first launch.
    EXPECT_TRUE(store.count("home_loading_start_time"));
    EXPECT_EQ(store["subapp_click"], "0");
    EXPECT_EQ(store["PlayItemTime"], "0");
    EXPECT_EQ(store["isShowNoInterNet"], "0");
    EXPECT_EQ(store["need_update"], "none");

    auto events = ReadEvents(dir_ / "data" / "analytics" / "events.jsonl");
    // Asserted first because operator[] would add a missing event as null, hiding that it was
    // never logged.
    ASSERT_TRUE(events.count("unzip_finish"));
    ASSERT_TRUE(events.count("resource_loading_finish"));
    EXPECT_EQ(events["resource_loading_finish"]["unzip"], "success");
    EXPECT_EQ(events["resource_loading_finish"]["api_network_status"], "available");
}

TEST_F(HubkitRunTest, OfflineRunReportsTheNetworkUnavailable) {
    auto run = RunHubkit("run --clock virtual --offline --stop-at play-button " + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto events = ReadEvents(dir_ / "data" / "analytics" / "events.jsonl");
    EXPECT_EQ(events["resource_loading_finish"]["api_network_status"], "unavailable");
    EXPECT_NE(run.output.find("Network is not OK"), std::string::npos);
    // The popup telling the user so comes from the sample's alerts bundle.
    EXPECT_NE(run.output.find("AssetBundleManager>>> 加载成功:mainapp/mainapp_alerts.abpack"), std::string::npos)
        << run.output;
}

TEST_F(HubkitRunTest, PressingPlayOpensTheMainPageFromTheSampleBundle) {
    auto run = RunHubkit("run --clock virtual --stop-at main-page --press-play " + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("hubkit: pressing play"), std::string::npos);
    EXPECT_NE(run.output.find("hubkit: reached main-page"), std::string::npos) << run.output;
    for (const char* bundle : {"mainapp_font", "mainapp_mainpage"})
        EXPECT_NE(run.output.find(std::string("AssetBundleManager>>> 加载成功:mainapp/") + bundle + ".abpack"),
                  std::string::npos)
            << bundle;
    // The texture bundle is looked for under the dependency message, which differs from the one
    // the loop above expects.
    EXPECT_NE(run.output.find("AssetBundleManager>>> 加载依赖成功:mainapp/mainapp_ui_texture.abpack"), std::string::npos);
    EXPECT_EQ(run.output.find("[warning] scene description"), std::string::npos) << "every asset the page names resolves";
    auto events = ReadEvents(dir_ / "data" / "analytics" / "events.jsonl");
    EXPECT_TRUE(events.count("lets_play_clicked"));
}

TEST_F(HubkitRunTest, FatalErrorsExitNonZeroWithOneClearLine) {
    struct Case {
        std::string arguments;
        std::string says;
    };
    // Valid folders are appended to each case, so the argument under test is the one at fault.
    for (const Case& c : {Case{"run --app " + (dir_ / "missing").string(), "is not a readable folder"},
                          Case{"run --screen wide", "--screen: wants WxH"},
                          Case{"run --stop-at soon", "--stop-at: wants"}}) {
        auto run = RunHubkit(c.arguments + " " + Folders());
        EXPECT_NE(run.exitCode, 0) << c.arguments;
        EXPECT_NE(run.output.find("hubkit: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

// A second run on a data folder in use would extract and write the store beside the first; it is
// refused naming the holder, and the folder is free again once the holder is gone.
TEST_F(HubkitRunTest, ADataFolderInUseByAnotherRunIsRefusedNamingItsHolder) {
    fs::create_directories(dir_ / "data");
    const fs::path lockFile = dir_ / "data" / "hubkit.lock";
    // A flock lock belongs to the open file, so O_CLOEXEC keeps the hubkit child from inheriting
    // this descriptor and holding the lock itself.
    int holder = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // The refusal has to quote this number: a holder with pid 4321 writes "4321" and a newline,
    // and the message must contain "(pid 4321)".
    const std::string pid = std::to_string(::getpid()) + "\n";
    ASSERT_EQ(::pwrite(holder, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));

    auto refused = RunHubkit("run --clock virtual --stop-at 0.5 " + Folders());
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("is in use by another hubkit run (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(dir_ / "data" / "data.db")) << "the refused run touched nothing";

    ::close(holder);
    // Closing the descriptor released the lock, though the test leaves the lock file in place: a
    // leftover file alone must not block a run.
    auto taken = RunHubkit("run --clock virtual --stop-at 0.5 " + Folders());
    EXPECT_EQ(taken.exitCode, 0) << taken.output;
}

TEST_F(HubkitRunTest, StopAtSecondsEndsAfterThatMuchGameTime) {
    auto run = RunHubkit("run --clock virtual --stop-at 0.5 " + Folders());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("after 0.5 s"), std::string::npos) << run.output;
}

} // namespace
