#pragma once

#include "engine/assets/AssetBundle.h"
#include "engine/core/GameObject.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/launch/MainAppLaunchPageManager.h"
#include "support/TestWorld.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

// An updater double: records the operations the page calls and lets the test answer through
// the callback slots, as the real updater would.
class FakeUpdater : public hub::AppUpdateAndDownloader {
public:
    std::vector<std::string> calls;
    bool completeMainAtOnce = true;

    void InitGame() override;
    void InitSubApp() override { calls.push_back("InitSubApp"); }
    void UpdateGame(const std::string& app, int version) override {
        calls.push_back("UpdateGame(" + app + "," + std::to_string(version) + ")");
    }
    void CancelDownload() override { calls.push_back("CancelDownload"); }

    void Progress(float p) { ReportProgress(p); }
    void Complete(const std::string& name) { ReportComplete(name); }
    void Fail(const std::string& reason) { ReportFail(reason); }
    void NoUpdate() { ReportNoUpdate(); }
    int Count(const std::string& call) const;
};

// A bundle-manager double answering from bundles the test puts in.
class FakeBundles : public hub::AssetBundleManager {
public:
    std::vector<std::string> requested;
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> bundles;
    void LoadAsset(const std::string& bundleUrl, OnLoaded onLoaded, OnLoadFailed onLoadFailed) override;
};

// A launch page built in code the way the launch scene describes it, over a temporary data
// folder and streaming-assets folder, a virtual clock and doubles of the updater and the bundle
// manager.
class LaunchPageTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    void WriteConfig(const std::string& json);
    // Builds the page for the current screen size and brings it to life.
    void BuildPage();
    // Runs frames until `done` or `seconds` of game time have passed.
    bool RunUntil(const std::function<bool()>& done, double seconds = 30);
    void RunFor(double seconds);
    // Frames up to the sub-app extraction request (the config read and main extraction done).
    void RunToSubExtraction();

    std::vector<SentEvent> Events() const;
    std::optional<SentEvent> FindEvent(const std::string& name) const;
    bool Logged(const std::string& line) const;
    float fill() const;
    std::string PlayedState() const;

    std::filesystem::path dir_;
    FakeUpdater* updater_ = nullptr;
    FakeBundles* bundles_ = nullptr;
    hub::MainAppLaunchPageManager* page_ = nullptr;
    engine::GameObject* pageObject_ = nullptr;
    engine::GameObject* button_ = nullptr;
    engine::GameObject* light_ = nullptr;
    engine::GameObject* sign_ = nullptr;
    engine::GameObject* loadDllObject_ = nullptr;
    engine::GameObject* eventSystem_ = nullptr;
    std::vector<std::string> logs_;
    std::vector<std::thread::id> timerUpThreads_;
    int listener_ = 0;
};

} // namespace hubtest
