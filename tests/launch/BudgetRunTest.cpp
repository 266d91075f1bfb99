#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// A server list of many small files reports progress all the time; the start-up budget must still
// end the update when it runs out and show the play button soon after.
TEST(BudgetRunTest, ManySmallFilesDoNotOutlastTheBudget) {
    hubtest::TempDir temp("hubkit-budget-run");
    for (int i = 0; i < 1500; ++i)
        hubtest::WriteFile(temp / "source" / "mainapp" / "mainapp" / ("f" + std::to_string(i) + ".bin"), "file " + std::to_string(i));
    // Signed with the sample's key, which the sample app trusts.
    const fs::path key = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "key" / "module-signing.key";
    auto published = hubtest::RunHubkit("publish --source " + hubtest::Quote(temp / "source") + " --out " +
                                        hubtest::Quote(temp / "www") + " --version 1 --channel test --sign-key " +
                                        hubtest::Quote(key));
    ASSERT_EQ(published.exitCode, 0) << published.output;

    fs::path app = temp / "app";
    fs::copy(fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "app", app, fs::copy_options::recursive);
    auto config = nlohmann::json::parse(hubtest::ReadFile(app / "StreamingAssets" / "config.json"));
    config["timeOut"] = 3;
    hubtest::WriteFile(app / "StreamingAssets" / "config.json", config.dump());

    auto run = hubtest::RunHubkit("run --clock virtual --stop-at play-button --app " + hubtest::Quote(app) + " --data " +
                                  hubtest::Quote(temp / "data") + " --cache " + hubtest::Quote(temp / "cache") +
                                  " --serve-content " + hubtest::Quote(temp / "www"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("^^^timer up"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("^^^DelayShow1-5:"), std::string::npos) << run.output;
    std::smatch reached;
    ASSERT_TRUE(std::regex_search(run.output, reached, std::regex("reached play-button after ([0-9.]+) s")));
    // The budget, its 0.1 s fill and about 1.7 s of launch end.
    EXPECT_LT(std::stod(reached[1]), 3.0 + 0.1 + 1.7 + 1.0) << run.output.substr(run.output.size() - 2000);
    EXPECT_NE(run.output.find("update_status:timeout"), std::string::npos);
}

} // namespace
