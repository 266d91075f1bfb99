/*
 * Sends ad events by name through SDKManager::SendEvent and checks what gets recorded: the
 * parameters and their order, the summary event that goes ahead of some of them, and the counters
 * that move. Show reason, ad type and counters live in the manager and carry over from one send to
 * the next, so the order of sends within a test matters. The expected times depend on how far the
 * test has run the engine clock.
 */
#include "engine/core/Engine.h"
#include "engine/platform/StoredSettings.h"
#include "hub/sdk/SDKManager.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hubtest::SentEvent;

// The ads manager's event enricher, over a test world whose wall clock follows game time.
class AdEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The world is reset before the manager is fetched, so that it works on this test's own
        // data directory.
        hubtest::ResetWorld(temp_.path() / "data", temp_.path() / "builtin");
        sdk_ = hub::SDKManager::Instance();
        // A fixed id, so that the rows carrying the manager's own id can be compared with a known
        // value.
        sdk_->ravo_ads_id = "KEMI512GP-Phone-Vitial-v1.0";
    }
    void TearDown() override { hubtest::ClearWorld(); }

    // Sends through the enricher and returns what it recorded, at once: the work is done in the
    // call itself.
    std::vector<SentEvent> Send(const std::string& name, const std::string& id = "", const std::string& reason = "") {
        // The record grows through the whole test, so its length before the call marks where the
        // new events begin. With 2 events before and 4 after, the last two are returned.
        const size_t before = hubtest::RecordedEvents(temp_.path() / "data").size();
        sdk_->SendEvent(name, id, reason);
        auto all = hubtest::RecordedEvents(temp_.path() / "data");
        return {all.begin() + static_cast<long>(before), all.end()};
    }
    static std::vector<std::string> Keys(const SentEvent& event) {
        std::vector<std::string> keys;
        // Keys are collected in recorded order, so comparing them checks the order of the
        // parameters as well as their names.
        for (const auto& [key, value] : event.params) keys.push_back(key);
        return keys;
    }

    hubtest::TempDir temp_{"hubkit-ad-events"};
    hub::SDKManager* sdk_ = nullptr;
};

TEST_F(AdEventTest, CountersChangeBeforeTheParametersAreReadAndTheSummaryGoesFirst) {
    // The extra 0.05 s keeps the clock clear of the 5 s boundary; the interval is given in whole
    // seconds and reads "5".
    engine::Engine::Instance().RunFor(5.05);
    sdk_->showReason = "level_end";
    // Two placements make ads_number 2, and the display that follows makes ads_showed_times 1
    // before its own parameters are read.
    Send("interstitial_ads_placement");
    Send("interstitial_ads_placement");
    auto sent = Send("interstitial_ads_showed", "APPLOVIN-unit");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "ads_showed");
    EXPECT_EQ(Keys(sent[0]), (std::vector<std::string>{"ads_id", "ads_number", "time_interval", "ad_placement",
                                                        "ads_showed_times", "sub_app_id"}));
    EXPECT_EQ(sent[0].Param("ads_number"), "2");
    EXPECT_EQ(sent[0].Param("ads_showed_times"), "1");
    EXPECT_EQ(sent[0].Param("ad_placement"), "level_end");
    EXPECT_EQ(sent[1].name, "interstitial_ads_showed");
    EXPECT_EQ(Keys(sent[1]), (std::vector<std::string>{"ads_id", "ads_number", "time_interval", "ad_placement"}));
    EXPECT_EQ(sent[1].Param("time_interval"), "5") << "whole seconds since the manager was made";

    // The rewarded display has no placement in its own parameters.
    sent = Send("reward_ads_showed", "APPLOVIN-r");
    EXPECT_EQ(Keys(sent[1]), (std::vector<std::string>{"ads_id", "ads_number", "time_interval"}));
    EXPECT_EQ(sent[0].Param("ads_showed_times"), "1");
    // Rewarded ads have counters of their own: no rewarded placement was sent, so this is 0 in
    // spite of the two interstitial ones.
    EXPECT_EQ(sent[0].Param("ads_number"), "0");
}

TEST_F(AdEventTest, EachRowSendsItsOwnParameters) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        const char* derived;  // "" when none
    };
    // A row gives the event, its own keys in order and the summary it sets off, if there is one.
    // The last two rows show that an unknown name is still sent, without parameters, even when it
    // begins with a known prefix.
    const std::vector<Case> cases = {
        {"interstitial_ads_request", {"ads_id", "ads_number", "time_interval"}, ""},
        {"reward_ads_loaded", {"ads_id", "ads_number"}, ""},
        {"reward_ads_loaded_failed", {"ads_id", "ads_number", "failed_reason"}, ""},
        {"interstitial_ads_clicked", {"ads_id", "ads_number"}, ""},
        {"reward_ads_show_failed", {"ads_id", "ads_number", "time_interval", "failed_reason"}, "ads_show_failed"},
        {"interstitial_ads_closed", {"ads_id", "ads_number"}, "ads_closed"},
        {"ravo_vitial_image_showed", {"ads_id", "name"}, ""},
        {"ravo_vitial_video_closed", {"ads_id", "name", "view_time"}, ""},
        {"ravo_vitial_video_download_success", {"ads_id", "name"}, ""},
        {"rc_timeout", {"start_time", "end_time"}, ""},
        {"no_such_row", {}, ""},
        {"interstitial_ads_unknown", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = Send(c.name, "id", "NO_FILL");
        // The summary comes first, so back() is the named event whether one or two were sent.
        ASSERT_EQ(sent.size(), std::string(c.derived).empty() ? 1u : 2u);
        EXPECT_EQ(Keys(sent.back()), c.keys);
        EXPECT_EQ(sent.back().name, c.name);
        if (!std::string(c.derived).empty()) {
            EXPECT_EQ(sent.front().name, c.derived);
        }
        if (sent.back().Param("failed_reason") != "<none>") {
            EXPECT_EQ(sent.back().Param("failed_reason"), "NO_FILL");
        }
        // This rfind is a starts-with test. These rows report the manager's own id as ads_id, not
        // the "id" passed in.
        if (std::string(c.name).rfind("ravo_", 0) == 0) {
            EXPECT_EQ(sent.back().Param("ads_id"), sdk_->ravo_ads_id);
        }
    }
    auto failed = Send("interstitial_ads_show_failed", "id", "");
    EXPECT_EQ(failed[0].Param("failed_reason"), "") << "an empty reason is sent as it is";
    EXPECT_EQ(failed[0].Param("sub_app_id"), "") << "an unset sub app is the empty string";
}

TEST_F(AdEventTest, TheRewardedCloseSaysWhetherTheRewardWasEarned) {
    for (bool earned : {true, false}) {
        // The flag is switched between two sends on the same manager, so the answer has to be read
        // at the time of the send.
        sdk_->applovin->receiveReward = earned;
        auto sent = Send("reward_ads_closed", "APPLOVIN-r");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, "ads_closed");
        EXPECT_EQ(sent[0].Param("ad_rewarded"), earned ? "yes" : "no");
    }
    EXPECT_EQ(Send("interstitial_ads_closed")[0].Param("ad_rewarded"), "<none>");
}

TEST_F(AdEventTest, SubAppClickPlacementsCountInTheStoredSettingsAndSummariesCarryTheCount) {
    engine::StoredSettings::SetString("sub_app_id", "room3");
    sdk_->showReason = "subapp_click";
    // While the show reason is "subapp_click", a placement also raises the stored count, here from
    // nothing to 2, and the summary repeats it as "times".
    Send("reward_ads_placement");
    Send("reward_ads_placement");
    EXPECT_EQ(engine::StoredSettings::GetInt("subapp_click_times"), 2);
    auto sent = Send("reward_ads_showed", "APPLOVIN-r");
    EXPECT_EQ(sent[0].Param("times"), "2");
    EXPECT_EQ(sent[0].Param("sub_app_id"), "room3");
    EXPECT_EQ(sent[0].Param("ads_number"), "2");

    sdk_->showReason = "level_end";
    Send("reward_ads_placement");
    EXPECT_EQ(engine::StoredSettings::GetInt("subapp_click_times"), 2) << "other placements do not count";
    // The stored count is still 2, but with another show reason the summary leaves "times" out
    // altogether.
    EXPECT_EQ(Send("interstitial_ads_show_failed")[0].Param("times"), "<none>");
}

TEST_F(AdEventTest, AHouseAdClickCountsADisplayOfTheRequestedKindAndSendsBackToGame) {
    engine::Engine::Instance().RunFor(2.0);
    Send("ravo_vitial_video_showed", "promo-rank1");
    // The video is shown at 2.0 s and clicked at 5.05 s, so the 3.05 s between them are reported
    // as a view_time of "3".
    engine::Engine::Instance().RunFor(3.05);

    // The requested ad type decides which display counter the click raises; for a rewarded request
    // the event also carries that kind's two counters.
    sdk_->adsType = hub::AdsType::Rewarded;
    auto sent = Send("ravo_vitial_video_clicked", "promo-rank1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "back_to_game_after_ads_out_app");
    EXPECT_EQ(Keys(sent[0]), (std::vector<std::string>{"ads_id", "time_interval", "ad_placement", "sub_app_id",
                                                        "ads_number", "ads_showed_times"}));
    EXPECT_EQ(sent[0].Param("ads_showed_times"), "1");
    EXPECT_EQ(sent[1].Param("view_time"), "3");
    EXPECT_EQ(sent[1].Param("name"), "promo-rank1");

    // A banner request has no such counters: the event ends at sub_app_id, the rewarded count
    // stays at the 1 from the first click and the interstitial count at 0.
    sdk_->adsType = hub::AdsType::Banner;
    sent = Send("ravo_vitial_video_clicked", "promo-rank1");
    EXPECT_EQ(Keys(sent[0]), (std::vector<std::string>{"ads_id", "time_interval", "ad_placement", "sub_app_id"}));
    EXPECT_EQ(sdk_->reward_show_times, 1);
    EXPECT_EQ(sdk_->interstitial_show_times, 0);
}

TEST_F(AdEventTest, TheConfigDownloadEventsGiveItsStartAndEndInSecondsSinceStart) {
    engine::Engine::Instance().RunFor(4.05);
    // The start is set 1500 ms after the manager's own and is cut to 1 whole second. The end is
    // the moment of the send, 4.05 s, cut to 4.
    sdk_->configDownloadStartTime = sdk_->startTime + 1500;
    auto sent = Send("rc_complete");
    EXPECT_EQ(sent[0].Param("start_time"), "1");
    EXPECT_EQ(sent[0].Param("end_time"), "4");
}

} // namespace
