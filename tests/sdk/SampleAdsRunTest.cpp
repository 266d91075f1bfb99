#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The sample app's run against its own content server: the ads configuration, the promotion
// files it names and the analytics posts all go through that server.
TEST(SampleAdsRunTest, TheSampleFetchesItsAdsConfigurationAndPromotionFilesAndPostsItsEvents) {
    hubtest::TempDir temp("hubkit-sample-ads");
    const fs::path data = temp / "data";
    auto run = hubtest::RunHubkit("run --clock virtual --press-play --stop-at main-page --data " + data.string() +
                                  " --cache " + (temp / "cache").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const fs::path sdk = data / "sdk";
    EXPECT_NE(run.output.find("SDKManage Download Config success:" + (sdk / "com.hubkit.sample.1.0.0.json").string()),
              std::string::npos)
        << run.output;
    for (const char* file : {"vitial/promo_image.png", "moregame/puzzle.png"}) {
        EXPECT_NE(run.output.find("SDKManage Download success:" + (sdk / file).string()), std::string::npos) << file;
        EXPECT_TRUE(fs::is_regular_file(sdk / file)) << file;
    }
    EXPECT_TRUE(fs::is_regular_file(sdk / "sdkconfig.json"));

    // The collector of the run's server keeps every post it took, one per line.
    std::ifstream collected(data / "analytics" / "collected.jsonl");
    ASSERT_TRUE(collected) << "the run's server collects into the data folder";
    size_t events = 0;
    std::string line;
    while (std::getline(collected, line)) {
        auto post = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(post.is_object()) << line;
        EXPECT_EQ(post.value("path", ""), "/collect");
        events += post["body"]["events"].size();
    }
    EXPECT_GE(events, 1u);
}

} // namespace
