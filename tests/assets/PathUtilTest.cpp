/*
 * Checks how the three app folders become root prefixes and how the file scheme is taken off
 * again. The fixture sets known engine paths before each test and resets them afterwards, so a
 * test may change a path without affecting the next.
 */
#include "engine/platform/Application.h"
#include "hub/assets/PathUtil.h"
#include "hub/assets/ResManager.h"

#include <gtest/gtest.h>

namespace {

class PathUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::Reset();
        engine::Application::SetStreamingAssetsPath("/app/StreamingAssets");
        // This path already ends with a slash and the other two do not, so the tests cover both
        // adding a slash and not doubling one.
        engine::Application::SetPersistentDataPath("/data/user/files/");
        engine::Application::SetTemporaryCachePath("/data/user/cache");
    }
    void TearDown() override { engine::Application::Reset(); }
};

TEST_F(PathUtilTest, RootsEndWithASlashAndTheWritableOnesAreFileUrls) {
    EXPECT_EQ(hub::PathUtil::streamingAssetPath(), "/app/StreamingAssets/");
    EXPECT_EQ(hub::PathUtil::persistentDataPath(), "file:///data/user/files/");
    EXPECT_EQ(hub::PathUtil::temporaryCachePath(), "file:///data/user/cache/");
    EXPECT_EQ(hub::ResManager::streamingAssetPath(), hub::PathUtil::streamingAssetPath());
    EXPECT_EQ(hub::ResManager::persistentDataPath(), hub::PathUtil::persistentDataPath());
    EXPECT_EQ(hub::ResManager::temporaryCachePath(), hub::PathUtil::temporaryCachePath());
}

TEST_F(PathUtilTest, RootsFollowTheAppPathsWhenTheyChange) {
    engine::Application::SetPersistentDataPath("/tmp/case2");
    EXPECT_EQ(hub::PathUtil::persistentDataPath(), "file:///tmp/case2/");
}

TEST_F(PathUtilTest, StripFileSchemeGivesTheLocalPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///data/x.png", "/data/x.png"},
        {"file://relative/x.png", "relative/x.png"},
        {"/data/x.png", "/data/x.png"},
        {"StreamingAssets/x.png", "StreamingAssets/x.png"},
        {"http://host/x.png", "http://host/x.png"},
    };
    for (auto& [url, path] : cases) EXPECT_EQ(hub::PathUtil::StripFileScheme(url), path) << url;
}

} // namespace
