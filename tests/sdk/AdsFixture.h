/*
 * Gives each test a reset world with a created but not initialised ads manager, and ways to read
 * back what it logged and recorded. A test acts on the manager, moves the virtual clock with Run,
 * then asks for events, which come from the data folder, or for log lines, which come from the
 * capture.
 */
#pragma once

#include "engine/assets/Resources.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/AdsRandom.h"
#include "hub/sdk/SDKManager.h"
#include "services/ads/MaxSdk.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace adstest {

// A test world for the ads layer: the virtual clock, the sample's resource templates, a seeded
// random source, the log and the recorded analytics events at hand.
class AdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubtest::ResetWorld(temp_.path() / "data", temp_.path() / "builtin");
        hub::OperatorSettings::Reset();
        engine::Resources::SetRoot(std::string(HUBKIT_SOURCE_DIR) + "/samples/sampleapp/Resources");
        // Seeded before the manager is created, so that a test's random picks come out the same on
        // every run.
        hub::AdsRandom::Seed(12345);
        sdk_ = hub::SDKManager::Instance();
    }
    void TearDown() override {
        hubtest::ClearWorld();
        hub::OperatorSettings::Reset();
    }

    void Run(double seconds) { engine::Engine::Instance().RunFor(seconds); }
    std::vector<hubtest::SentEvent> Events() const { return hubtest::RecordedEvents(temp_.path() / "data"); }
    // The names of the recorded events, in order, leaving out the derived summaries.
    std::vector<std::string> EventNames(const std::string& containing = "") const {
        std::vector<std::string> names;
        // A name is kept if it does not start with "ads_", is not the return event, and contains
        // the given text. The default empty text is found in every name, so it filters nothing.
        for (const auto& e : Events())
            if (e.name.rfind("ads_", 0) != 0 && e.name != "back_to_game_after_ads_out_app" &&
                e.name.find(containing) != std::string::npos)
                names.push_back(e.name);
        return names;
    }
    int Count(const std::string& eventName) const {
        auto all = Events();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.name == eventName; }));
    }
    // Needs the whole line to match; LoggedStarting below compares only the beginning.
    bool Logged(const std::string& line) const {
        auto all = log_.Texts();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    int LoggedStarting(const std::string& prefix) const {
        auto all = log_.Texts();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    hubtest::TempDir temp_{"hubkit-ads"};
    hub::SDKManager* sdk_ = nullptr;
    hubtest::LogCapture log_;
};

} // namespace adstest
