/*
 * Runs the ad mediation against a simulated ad SDK, from loading units through choosing and
 * showing one to the callbacks that end the show. A JSON description says how each simulated unit
 * fills, what it earns and how long it takes, and Run moves time on so that loads, displays and
 * callbacks happen. ShowAds picks among the loaded units by revenue and falls back to a house ad;
 * the SDK's reports then update the unit list, the retry list and the waiting caller. Tests read
 * the outcome from those lists, the log and the analytics events.
 */
#include "AdsFixture.h"

#include "hub/sdk/ApplovinManager.h"

#include <map>

namespace {

using hub::AdsStatus;
using hub::AdsType;
using services::MaxSdkSimulation;

class MediationTest : public adstest::AdsTest {
protected:
    hub::ApplovinManager& Applovin() { return *sdk_->applovin; }

    // The SDK initialised on `description`, with the units added and asked to load.
    void StartWith(const std::string& description, const std::vector<std::string>& units) {
        // The description has to be in use before Init, and the one-second run lets the
        // initialisation finish before units are added. A failed assertion ends only this helper,
        // not the test that called it.
        ASSERT_TRUE(MaxSdkSimulation::Use(description));
        Applovin().Init();
        Run(1.0);
        ASSERT_TRUE(Applovin().isInit);
        // Units are given as platform and id joined by "-"; "APPLOVIN-low" is listed under the
        // platform APPLOVIN and known to the SDK as "low".
        for (const auto& unit : units) Applovin().AddAdsItem(unit, AdsType::Interstitial, AdsStatus::Wait);
        // Loads all units at once, without the one-second gap that the normal start-up leaves
        // between them.
        for (size_t i = 0; i < Applovin().adsList.size(); ++i) Applovin().LoadAds(i);
        Run(1.0);
    }
    // Shows, lets the display run out and the unit reload; gives the unit that was shown.
    std::string ShowAndClose() {
        sdk_->ShowAds(AdsType::Interstitial, "test", nullptr);
        // Has to be read before EndShowing, while the unit is still on display.
        const std::string shown = MaxSdkSimulation::Showing();
        MaxSdkSimulation::EndShowing();
        // Gives the hidden callback and the reload time to run, so with a load time of 0 the unit
        // is ready again for the next call.
        Run(0.1);
        return shown;
    }
};

TEST_F(MediationTest, StartUpLoadsTheConfiguredUnitsAndRetriesAFailedOneEachPeriod) {
    hub::OperatorSettings::Get().adsInterstitialIds = {"APPLOVIN-good", "APPLOVIN-empty", "nodash", ""};
    ASSERT_TRUE(MaxSdkSimulation::Use(R"({"initSeconds": 0.5, "units": [
        {"id": "good", "fill": 1, "revenue": 0.004, "loadSeconds": 0.5},
        {"id": "empty", "fill": 0, "loadSeconds": 0.5}]})"));
    sdk_->Init();
    // Time adds up over the test: the SDK needs 0.5 s, so it is not ready at 0.3 s but is at 0.7
    // s. At 0.9 s the first unit has been requested and the second not yet; by 2.9 s one has
    // loaded and the other failed.
    Run(0.3);
    EXPECT_FALSE(Applovin().isInit);
    Run(0.4);
    EXPECT_TRUE(Applovin().isInit);
    EXPECT_TRUE(Logged("SDKManage InitializeSdk complete"));
    Run(0.2);
    ASSERT_EQ(Applovin().adsList.size(), 2u) << "the id without \"-\" is skipped, the empty one ignored";
    EXPECT_EQ(Applovin().adsList[0].platform, "APPLOVIN");
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("good"), 1);
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("empty"), 0) << "the second unit loads a second later";
    Run(2.0);
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Ready);
    EXPECT_DOUBLE_EQ(Applovin().adsList[0].revenue, 0.004);
    EXPECT_TRUE(Logged("SDKManage Interstitial Loaded Success good 0.004"));
    EXPECT_EQ(Applovin().adsList[1].status, AdsStatus::Fail);
    EXPECT_EQ(Applovin().failList, std::vector<std::string>{"empty"});
    EXPECT_TRUE(Logged("SDKManage Interstitial Loaded Fail empty NoFill"));

    // The retry loop started with the units: one retry per 5 s, without end.
    Run(3.0);  // 6 s in
    // The first retry falls before 5.9 s and the second before 10.9 s, so with the first load
    // "empty" reaches 2 and then 3 requests.
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("empty"), 2);
    EXPECT_TRUE(Logged("SDKManage Load Fail Ads empty"));
    Run(5.0);
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("empty"), 3);
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("good"), 1) << "a loaded unit is not reloaded";
    // Retries send a request event just as the first load does, so the events match the three
    // loads the SDK counted.
    int requests = 0;
    for (const auto& e : Events())
        if (e.name == "interstitial_ads_request" && e.Param("ads_id") == "empty") ++requests;
    EXPECT_EQ(requests, 3);
    for (const auto& e : Events())
        if (e.name == "interstitial_ads_loaded_failed") {
            EXPECT_EQ(e.Param("failed_reason"), "NoFill");
        }
}

TEST_F(MediationTest, TheBestRevenueIsShownAndEqualBestUnitsShareTheShows) {
    StartWith(R"({"units": [{"id": "low", "fill": 1, "revenue": 0.002, "loadSeconds": 0},
                             {"id": "high", "fill": 1, "revenue": 0.005, "loadSeconds": 0}]})",
              {"APPLOVIN-low", "APPLOVIN-high"});
    // The shown unit is reloaded after each show; if it were not, the second round would fall to
    // "low".
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ShowAndClose(), "high");
    EXPECT_TRUE(Logged("SDKManage ShowInterstitial high 0.005"));
}

TEST_F(MediationTest, TiesAtTheBestRevenueAreDrawnAtRandom) {
    StartWith(R"({"units": [{"id": "a", "fill": 1, "revenue": 0.005, "loadSeconds": 0},
                             {"id": "low", "fill": 1, "revenue": 0.001, "loadSeconds": 0},
                             {"id": "b", "fill": 1, "revenue": 0.005, "loadSeconds": 0}]})",
              {"APPLOVIN-a", "APPLOVIN-low", "APPLOVIN-b"});
    std::map<std::string, int> shown;
    // A fair draw gives about 100 shows each with a standard deviation near 7, so the limit of 70
    // lies more than four deviations below and chance hardly ever breaks it. The cheaper unit sits
    // between the two tied ones in the list, so a draw over a range of positions would show up as
    // a count for "low".
    for (int i = 0; i < 200; ++i) ++shown[ShowAndClose()];
    EXPECT_EQ(shown["low"], 0);
    EXPECT_GT(shown["a"], 70);
    EXPECT_GT(shown["b"], 70);
    EXPECT_EQ(shown["a"] + shown["b"], 200);
}

TEST_F(MediationTest, WithoutAReadyBestUnitTheHouseAdAnswers) {
    StartWith(R"({"units": []})", {"APPLOVIN-never"});
    // Nothing loaded (revenue -1), and no house list read yet: the house ad cannot be made.
    std::vector<bool> answers;
    // The answer comes within the call, as no time is run before it is checked.
    sdk_->ShowAds(AdsType::Interstitial, "level_end", [&](bool shown) { answers.push_back(shown); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "interstitial_ads_show_failed");
    // The failure is reported under the house ad's id, not under that of the unit that did not
    // load.
    EXPECT_EQ(events.back().Param("ads_id"), sdk_->ravo_ads_id);
    EXPECT_EQ(events.back().Param("failed_reason"), "loaded_failed");

    // The best unit reports a revenue the SDK does not back (not ready): the unit is left alone.
    Applovin().adsList[0].revenue = 0.01;
    Applovin().adsList[0].status = AdsStatus::Ready;
    // The list calls the unit ready at 0.01, but the simulated SDK never filled it. The caller
    // still gets one answer, and the unit's status and revenue stay as they were set.
    sdk_->ShowAds(AdsType::Interstitial, "level_end", [&](bool shown) { answers.push_back(shown); });
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Ready);
    EXPECT_DOUBLE_EQ(Applovin().adsList[0].revenue, 0.01);
    EXPECT_EQ(MaxSdkSimulation::Showing(), "");
}

TEST_F(MediationTest, ARewardedRequestIsServedAsAnInterstitial) {
    StartWith(R"({"units": [{"id": "i", "fill": 1, "revenue": 0.003, "loadSeconds": 0}]})", {"APPLOVIN-i"});
    sdk_->ShowAds(AdsType::Rewarded, "unlock_subapp", nullptr);
    EXPECT_EQ(MaxSdkSimulation::Showing(), "i");
    EXPECT_EQ(Count("interstitial_ads_placement"), 1);
    EXPECT_EQ(Count("reward_ads_placement"), 0);
    // Only the ad format changes: the requested type and the reason stay as the caller gave them.
    EXPECT_EQ(sdk_->adsType, AdsType::Rewarded);
    EXPECT_EQ(sdk_->showReason, "unlock_subapp");

    // Its house fallback is an interstitial too.
    sdk_->ShowAds(AdsType::Rewarded, "unlock_subapp", nullptr);
    // The only unit is still on display from the first call, so this second request ends at the
    // house ad, which fails and reports under the interstitial name.
    EXPECT_EQ(Count("interstitial_ads_show_failed"), 1);
    EXPECT_EQ(Count("reward_ads_show_failed"), 0);
}

TEST_F(MediationTest, TheCallbacksUpdateTheUnitsAndEndTheShowOnce) {
    StartWith(R"({"showSeconds": 2, "units": [{"id": "u", "fill": 1, "revenue": 0.004, "loadSeconds": 0.5}]})",
              {"APPLOVIN-u"});
    std::vector<bool> answers;
    sdk_->ShowAds(AdsType::Interstitial, "p", [&](bool shown) { answers.push_back(shown); });
    EXPECT_TRUE(MaxSdkSimulation::OverlayOpen());
    // The overlay opens within ShowAds, but the display and revenue callbacks arrive only when
    // time runs.
    Run(0.1);
    EXPECT_TRUE(Logged("SDKManage Interstitial Display Success u"));
    EXPECT_EQ(Count("interstitial_ads_showed"), 1) << "the showed event comes with the revenue";
    MaxSdkSimulation::Click();
    Run(0.1);
    EXPECT_EQ(Count("interstitial_ads_clicked"), 1);
    EXPECT_TRUE(answers.empty());
    // This goes to about 2.2 s, past the 2 s display, so the ad closes by itself. The reload takes
    // another 0.5 s and is still under way, which is why the unit is found in Wait with its
    // revenue back at -1.
    Run(2.0);
    EXPECT_FALSE(MaxSdkSimulation::OverlayOpen());
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Wait);
    EXPECT_DOUBLE_EQ(Applovin().adsList[0].revenue, -1);
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("u"), 2) << "a hidden unit is loaded again";
    // The order matters: the reload is requested before the closed event is sent, so the second
    // request comes ahead of it.
    EXPECT_EQ(EventNames("interstitial_ads_"),
              (std::vector<std::string>{"interstitial_ads_request", "interstitial_ads_loaded", "interstitial_ads_placement",
                                        "interstitial_ads_showed", "interstitial_ads_clicked", "interstitial_ads_request",
                                        "interstitial_ads_closed"}));
    // A second hidden report finds no callback, and a Wait unit is not reloaded by it.
    Applovin().OnInterstitialHiddenEvent("u", {});
    // The callback was given up with the first report, so the caller is answered exactly once.
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(MaxSdkSimulation::LoadsRequested("u"), 2);

    // A load failure of the retry list's head is not queued again; elsewhere in it, it is.
    Applovin().failList = {"u"};
    // The head of the list is the unit being retried and keeps its place, so {"u"} stays as it is.
    // With "u" in second place the failure adds another entry, giving {"other", "u", "u"}.
    Applovin().OnInterstitialLoadFailedEvent("u", {services::MaxErrorCode::NoFill, ""});
    EXPECT_EQ(Applovin().failList, std::vector<std::string>{"u"});
    Applovin().failList = {"other", "u"};
    Applovin().OnInterstitialLoadFailedEvent("u", {services::MaxErrorCode::Timeout, ""});
    EXPECT_EQ(Applovin().failList, (std::vector<std::string>{"other", "u", "u"}));
    // A callback for an id the list does not hold still sends its event.
    Applovin().OnInterstitialClickedEvent("stranger", {});
    EXPECT_EQ(Count("interstitial_ads_clicked"), 2);
}

TEST_F(MediationTest, AFailedDisplayAnswersFalseAndQueuesARetry) {
    StartWith(R"({"units": [{"id": "f", "fill": 1, "revenue": 0.004, "loadSeconds": 0, "displayFailure": 1}]})",
              {"APPLOVIN-f"});
    std::vector<bool> answers;
    // The unit loads normally and fails only when it is displayed, so the answer arrives with the
    // callback and not within ShowAds.
    sdk_->ShowAds(AdsType::Interstitial, "p", [&](bool shown) { answers.push_back(shown); });
    Run(0.1);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Fail);
    // A failed display puts the unit on the same retry list as a failed load, and it is logged
    // with the same "Loaded Fail" wording.
    EXPECT_EQ(Applovin().failList, std::vector<std::string>{"f"});
    auto events = Events();
    auto failed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "interstitial_ads_show_failed"; });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->Param("failed_reason"), "DisplayFailed");
    EXPECT_TRUE(Logged("SDKManage Interstitial Loaded Fail f DisplayFailed"));
}

TEST_F(MediationTest, ANewShowTellsTheCallerItReplacesThatItsShowIsOver) {
    StartWith(R"({"units": [{"id": "x", "fill": 1, "revenue": 0.004, "loadSeconds": 0}]})", {"APPLOVIN-x"});
    std::vector<std::string> answers;
    // A show whose end the SDK never reported is still waiting.
    Applovin().onHide = [&](bool shown) { answers.push_back(std::string("stale ") + (shown ? "true" : "false")); };
    // The older callback is answered false before the new one takes its place; otherwise its
    // caller would never hear back. That happens inside ShowAds, before any time runs.
    sdk_->ShowAds(AdsType::Interstitial, "p", [&](bool shown) { answers.push_back(std::string("new ") + (shown ? "true" : "false")); });
    EXPECT_EQ(answers, std::vector<std::string>{"stale false"});
    MaxSdkSimulation::EndShowing();
    Run(0.1);
    EXPECT_EQ(answers, (std::vector<std::string>{"stale false", "new true"}));
}

TEST_F(MediationTest, ABannerRequestIsAnsweredFalse) {
    StartWith(R"({"units": []})", {});
    // The banner is entered as ready and given a revenue, so the false answer is not due to a lack
    // of loaded units.
    Applovin().AddAdsItem("APPLOVIN-banner", AdsType::Banner, AdsStatus::Ready);
    Applovin().adsList[0].revenue = 0.002;
    std::vector<bool> answers;
    sdk_->ShowAds(AdsType::Banner, "bottom", [&](bool shown) { answers.push_back(shown); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(Count("interstitial_ads_placement"), 0);
}

TEST_F(MediationTest, RewardedCallbacksReportTheReward) {
    StartWith(R"({"units": [{"id": "r", "fill": 1, "revenue": 0.01, "loadSeconds": 0}]})", {});
    Applovin().AddAdsItem("APPLOVIN-r", AdsType::Rewarded, AdsStatus::Wait);
    sdk_->StartRoutine(sdk_->AddRewardAds());
    Run(2.5);
    EXPECT_EQ(Count("reward_ads_request"), 1);
    EXPECT_EQ(Count("reward_ads_loaded"), 1);
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Ready);
    // Set by hand, because the show below goes straight to the mediation layer. A rewarded request
    // through sdk_ would set the type but be served as an interstitial.
    sdk_->adsType = AdsType::Rewarded;
    // The unit is chosen by its index in adsList, skipping the choice by revenue.
    Applovin().ShowAds(size_t{0});
    EXPECT_EQ(Count("reward_ads_placement"), 1);
    Run(0.1);
    EXPECT_TRUE(Applovin().receiveReward) << "the revenue report marks the reward";
    EXPECT_EQ(Count("reward_ads_showed"), 1);
    MaxSdkSimulation::EndShowing();
    Run(0.1);
    EXPECT_TRUE(Logged("SDKManage Rewarded Received r"));
    EXPECT_TRUE(Logged("SDKManage Rewarded Revenue 0.01"));
    auto events = Events();
    // A rewarded show closes with the plain "ads_closed" event, and its ad_rewarded parameter
    // carries the reward noted while the ad was showing.
    auto closed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "ads_closed"; });
    ASSERT_NE(closed, events.end());
    EXPECT_EQ(closed->Param("ad_rewarded"), "yes");
    EXPECT_EQ(Count("reward_ads_request"), 2) << "reloaded once hidden";
}

TEST_F(MediationTest, TheSimulationDrawsTheSameRevenuesFromTheSameSeed) {
    const std::string description =
        R"({"seed": 99, "units": [{"id": "v", "fill": 0.7, "revenue": [0.001, 0.009], "loadSeconds": 0}]})";
    auto draw = [&] {
        // Using the description again restarts the random sequence from its seed, which is what
        // makes two rounds comparable. EXPECT is needed here, as ASSERT cannot leave a function
        // that returns a value.
        EXPECT_TRUE(MaxSdkSimulation::Use(description));
        std::vector<double> revenues;
        for (int i = 0; i < 8; ++i) {
            // Cleared before each load, so a load that does not fill is recorded as -1 and not as
            // the revenue of the round before.
            Applovin().adsList[0].revenue = -1;
            Applovin().LoadAds(0);
            Run(0.05);
            revenues.push_back(Applovin().adsList[0].revenue);
        }
        return revenues;
    };
    StartWith(description, {"APPLOVIN-v"});
    auto first = draw();
    EXPECT_EQ(first, draw());
    EXPECT_NE(std::count(first.begin(), first.end(), -1.0), 8) << "some loads fill";
    // A description with an impossible fill value is turned down by Use as a whole.
    EXPECT_FALSE(MaxSdkSimulation::Use(R"({"units": [{"id": "v", "fill": 2}]})"));
}

} // namespace

namespace {

TEST_F(MediationTest, TheDescriptionIsReadFromTheSettingWhenTheSdkStarts) {
    const auto path = temp_.path() / "simulation.json";
    hubtest::WriteFile(path, R"({"initSeconds": 0.2, "otherUnits": {"fill": 1, "revenue": 0.02, "loadSeconds": 0.1}})");
    // Has to be set before Init, which reads the description from this path; no call to Use is
    // made here.
    hub::OperatorSettings::Get().adsSimulation = path.string();
    Applovin().Init();
    Run(0.5);
    ASSERT_TRUE(Applovin().isInit);
    // The description does not list this id, so the "otherUnits" entry applies and gives it the
    // fill, the revenue of 0.02 and the load time of 0.1 s.
    Applovin().AddAdsItem("APPLOVIN-anything", AdsType::Interstitial, AdsStatus::Wait);
    Applovin().LoadAds(0);
    Run(0.3);
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Ready);
    EXPECT_DOUBLE_EQ(Applovin().adsList[0].revenue, 0.02);
}

TEST_F(MediationTest, ADescriptionThatDoesNotReadLeavesEveryUnitUnfilled) {
    const auto path = temp_.path() / "simulation.json";
    // The JSON itself is well formed, but fill is a word where a number is expected, so the
    // description is rejected.
    hubtest::WriteFile(path, R"({"units": [{"id": "x", "fill": "always"}]})");
    hub::OperatorSettings::Get().adsSimulation = path.string();
    Applovin().Init();
    Run(1.0);
    ASSERT_TRUE(Applovin().isInit) << "the SDK starts all the same";
    // The problem is reported once, in a line that starts with the path of the description.
    EXPECT_EQ(LoggedStarting("ad simulation: " + path.string()), 1);
    Applovin().AddAdsItem("APPLOVIN-x", AdsType::Interstitial, AdsStatus::Wait);
    Applovin().LoadAds(0);
    Run(1.5);
    // With no usable description the load still gets an answer, a failure, so the unit does not
    // stay in Wait.
    EXPECT_EQ(Applovin().adsList[0].status, AdsStatus::Fail);
}

} // namespace
