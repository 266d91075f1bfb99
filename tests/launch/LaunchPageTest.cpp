/*
 * Drives the launch page through its start sequence and checks the bar, the stored keys, the log
 * and the events it leaves behind. A test writes its config and sets language, screen or network,
 * builds the page, runs frames up to the sub-app extraction request, then plays the updater's part
 * by hand: progress, completion, failure or nothing new. What the page does next depends on that
 * answer, on the network and on how much of the `timeOut` budget is left. Tests that loop over
 * cases rebuild the whole fixture on each pass, because the store, log, events and updater calls
 * would otherwise carry over.
 */
#include "LaunchPageFixture.h"

#include "engine/anim/Tween.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneManager.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "engine/ui/Button.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "hub/core/SQLite.h"
#include "hub/launch/LoadDll.h"
#include "hub/base/AppConst.h"

#include <algorithm>
#include <cmath>

namespace hubtest {
namespace {

constexpr const char* kTable = "mainapp";

// Keeps the order of sending, so comparing the result with a list checks order, missing and extra
// parameters at once.
std::vector<std::string> Names(const hub::EventParams& params) {
    std::vector<std::string> names;
    for (auto& [name, value] : params) names.push_back(name);
    return names;
}

// The first match wins. A missing parameter gives a visible marker instead of an empty string, so
// a failed comparison shows which of the two happened.
std::string Param(const hub::EventParams& params, const std::string& name) {
    for (auto& [n, value] : params)
        if (n == name) return value;
    return "<absent>";
}

} // namespace

TEST_F(LaunchPageTest, StartSequenceReadsConfigWritesLaunchKeysAndShowsTheBar) {
    auto& store = hub::SQLite::Instance();
    // Leftovers of an earlier run. They are planted before the page exists, so their absence below
    // shows that the launch removed them.
    for (const char* key : {"need_update", "nextApp", "nextAppBundleName", "nextAppVersion", "EnableRateus",
                            "CancelDownload", "isShowUpgrade", "IsBackToMap"})
        store.SetValue(kTable, key, std::string("stale"));
    WriteConfig(R"({"timeOut": 7, "wrapVersion": 3})");
    BuildPage();
    RunToSubExtraction();

    EXPECT_EQ(hub::AppConst::timeOut(), 7);
    EXPECT_EQ(updater_->calls, (std::vector<std::string>{"InitGame", "InitSubApp"}));
    EXPECT_TRUE(Logged("======Enter Game========"));
    int64_t started = store.GetValue(kTable, "home_loading_start_time", int64_t{0});
    // The lower bound fixes the unit: a time in seconds would be about a thousand times smaller
    // and fail, as would the default 0 of a missing key.
    EXPECT_GE(started, 1'700'000'000'000);
    EXPECT_LE(started, engine::WallClock::NowMs());
    // The default "x" differs from the expected "0", so a key that was never written fails too.
    EXPECT_EQ(store.GetValue(kTable, "subapp_click", "x"), "0");
    EXPECT_EQ(store.GetValue(kTable, "PlayItemTime", "x"), "0");
    EXPECT_EQ(store.GetValue(kTable, "isShowNoInterNet", "x"), "0");
    for (const char* key : {"need_update", "nextApp", "nextAppBundleName", "nextAppVersion", "EnableRateus",
                            "CancelDownload", "isShowUpgrade", "IsBackToMap"})
        EXPECT_FALSE(store.ContainKey(kTable, key)) << key;

    // The bar shows and fades in over a quarter second; the Chinese sign hides in English.
    auto* group = page_->loadingBarGroup.Get();
    EXPECT_TRUE(group->gameObject()->activeInHierarchy());
    // 0.3 s covers the 0.25 s fade with about three frames to spare at 60 frames a second.
    RunFor(0.3);
    EXPECT_FLOAT_EQ(group->alpha, 1.0f);
    EXPECT_FALSE(sign_->activeSelf());
    EXPECT_TRUE(pageObject_->FindChild("Armature")->activeSelf());
}

TEST_F(LaunchPageTest, ChineseSystemLanguageKeepsTheSign) {
    // Set before the page is built, as the start sequence is what hides the sign for other
    // languages.
    engine::Application::SetSystemLanguage("ChineseSimplified");
    BuildPage();
    RunToSubExtraction();
    RunFor(0.2);
    EXPECT_TRUE(sign_->activeSelf());
}

TEST_F(LaunchPageTest, UnreadableConfigKeepsDefaultsAndSkipsTheUpdate) {
    BuildPage();  // no config.json at all
    RunToSubExtraction();
    EXPECT_TRUE(Logged("config.json error"));
    EXPECT_EQ(hub::AppConst::timeOut(), 0);
    // With no budget read, the finished extraction leads straight to launch end: the play button
    // appears without the updater being asked for the main app.
    updater_->Complete("AllSubApp");
    ASSERT_TRUE(RunUntil([&] { return page_->playButtonShown(); }));
    EXPECT_EQ(updater_->Count("UpdateGame(mainapp,-1)"), 0);
    EXPECT_TRUE(loadDllObject_->activeSelf());
    EXPECT_TRUE(loadDllObject_->GetComponent<hub::LoadDll>()->started());
}

// One screen and what the page derives from it. The reference width equals the screen width in
// each row, while the height stays at 760 up to 16:9 and is larger on the two wider screens. The
// opening changes between 4:3 (2048x1536, ratio 1.33) and 1600x960 (ratio 1.67).
struct ScreenCase {
    int width, height;
    engine::Vector2 reference;
    const char* opening;
    const char* loop;
};

// GoogleTest finds this by argument-dependent lookup and prints the size in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class LaunchScreenTest : public LaunchPageTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(LaunchScreenTest, ScreenRatioPicksReferenceResolutionAndOpeningAnimation) {
    const ScreenCase& c = GetParam();
    // The size has to be in place first, since the reference resolution is checked directly after
    // BuildPage.
    engine::Screen::SetSize(c.width, c.height);
    BuildPage();
    auto reference = pageObject_->GetComponent<engine::CanvasScaler>()->referenceResolution;
    EXPECT_FLOAT_EQ(reference.x, c.reference.x);
    EXPECT_NEAR(reference.y, c.reference.y, 1e-3);
    EXPECT_TRUE(Logged("x --- " + std::to_string(c.width)));
    EXPECT_TRUE(Logged("y --- " + std::to_string(c.height)));

    RunToSubExtraction();
    updater_->Complete("AllSubApp");
    ASSERT_TRUE(RunUntil([&] { return page_->playButtonShown(); }));
    EXPECT_EQ(PlayedState(), c.opening);
    // The launch sequence ends 2.6 s after the button shows, so 2.7 s lands just past it, when the
    // loop has replaced the opening and the launch counts as finished.
    RunFor(2.7);
    EXPECT_EQ(PlayedState(), c.loop);
    EXPECT_TRUE(page_->launchFinished());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, LaunchScreenTest,
    ::testing::Values(ScreenCase{2400, 1080, {2400, 768}, "start_ix_i6", "start_ix_i6_循环"},
                      ScreenCase{2520, 1080, {2520, 781.2f}, "start_ix_i6", "start_ix_i6_循环"},
                      ScreenCase{1920, 1080, {1920, 760}, "start_ix_i6", "start_ix_i6_循环"},
                      ScreenCase{1600, 960, {1600, 760}, "start_ix_i6", "start_ix_i6_循环"},
                      ScreenCase{2048, 1536, {2048, 760}, "start_ip", "start_ip_循环"}),
    [](const ::testing::TestParamInfo<ScreenCase>& row) {
        // GoogleTest accepts only letters, digits and underscores in a test name and needs each to
        // be unique, so width and height are joined by an "x".
        return std::to_string(row.param.width) + "x" + std::to_string(row.param.height);
    });

// Each phase animates the bar to its own target over its own duration.
struct FillRow {
    const char* phase;
    float target;
    double seconds;
};

class LaunchProgressTest : public LaunchPageTest {
protected:
    // Runs `trigger`, then frames until the bar stops animating; checks where and when it ended.
    void ExpectFill(const FillRow& row, const std::function<void()>& trigger) {
        SCOPED_TRACE(row.phase);
        auto* bar = page_->progress.Get();
        trigger();
        // Taken after the trigger, because a trigger may run frames itself: the spent-budget case
        // waits out 3 s that are not part of the fill.
        double start = engine::Time::time();
        // Without a running tween the wait below would end at once and the old fill would be
        // measured.
        ASSERT_TRUE(engine::Tweens::IsTweening(bar));
        ASSERT_TRUE(RunUntil([&] { return !engine::Tweens::IsTweening(bar); }, 5));
        EXPECT_NEAR(fill(), row.target, 1e-5);
        // 2.5 frames at 60 a second are about 0.042 s, narrow enough to tell a 0.1 s fill from a
        // 0.15 s one.
        EXPECT_NEAR(engine::Time::time() - start, row.seconds, 2.5 / 60.0);
    }
};

TEST_F(LaunchProgressTest, UpdateWithNothingNewFillsThroughEachPhase) {
    WriteConfig(R"({"timeOut": 10})");
    BuildPage();
    RunToSubExtraction();
    // The same report of 0.5 moves the bar to 0.3 here and to 0.5 during the main-app update
    // further down, so the target depends on the phase as well as on the reported value.
    ExpectFill({"sub-app extraction at 0.5", 0.3f, 0.15}, [&] { updater_->Progress(0.5f); });
    updater_->Complete("AllSubApp");
    // The fill above has already used about 0.15 s, yet the timer gets the full budget of 10 s,
    // logged in milliseconds.
    EXPECT_TRUE(Logged("^^^Start Timer 10000"));
    EXPECT_EQ(updater_->Count("UpdateGame(mainapp,-1)"), 1);
    // The update has been requested but not answered, so neither "yes" nor "no" is stored yet.
    EXPECT_EQ(hub::SQLite::Instance().GetValue(kTable, "need_update", "x"), "none");
    EXPECT_TRUE(hub::AppConst::UpdateMode());
    ExpectFill({"main-app update at 0.5", 0.5f, 0.1}, [&] { updater_->Progress(0.5f); });
    ExpectFill({"nothing new", 0.6f, 0.1}, [&] { updater_->NoUpdate(); });
    EXPECT_TRUE(Logged("MainAppLauch 更新完成"));
    ASSERT_TRUE(RunUntil([&] { return loadDllObject_->activeSelf(); }, 1));
    // The trigger is empty because launch end starts this fill by itself; the wait above stops at
    // the frame where the loader object turns active, so the time is counted from there.
    ExpectFill({"launch end", 1.0f, 0.8}, [] {});
}

TEST_F(LaunchProgressTest, FailureNoNetworkAndSpentBudgetEachEndTheUpdateStep) {
    struct Case {
        FillRow row;
        std::function<void(LaunchProgressTest&)> trigger;  // from the sub-app extraction request on
        // Expected CancelDownload calls by the time the fill ends. Without a network no update was
        // started, so there is nothing to cancel.
        int cancels;
    };
    std::vector<Case> cases = {
        {{"update failed", 0.6f, 0.1},
         [](auto& fx) {
             fx.updater_->Complete("AllSubApp");
             fx.updater_->Fail("list");
         },
         1},
        {{"no network", 0.8f, 0.5},
         [](auto& fx) {
             // Goes before the completion, because that is the point where the page chooses
             // between asking for the update and skipping it.
             engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
             fx.updater_->Complete("AllSubApp");
         },
         0},
        {{"time budget spent", 0.8f, 0.1},
         [](auto& fx) {
             fx.updater_->Complete("AllSubApp");
             // A failed ASSERT leaves only this lambda; ExpectFill still goes on to measure the
             // bar.
             ASSERT_TRUE(fx.RunUntil([&] { return fx.Logged("^^^timer up"); }, 5));
         },
         1},
    };
    for (auto& c : cases) {
        // GoogleTest has already run SetUp once and will run TearDown after the body, so each pass
        // closes the current fixture and opens a new one, which keeps the calls paired.
        TearDown();
        SetUp();
        WriteConfig(R"({"timeOut": 3})");
        BuildPage();
        RunToSubExtraction();
        ExpectFill(c.row, [&] { c.trigger(*this); });
        EXPECT_EQ(updater_->Count("CancelDownload"), c.cancels) << c.row.phase;
    }
    EXPECT_TRUE(Logged("^^^timer up"));
}

TEST_F(LaunchPageTest, SpentBudgetIsHandledOnTheMainThreadAndCancelsTheUpdate) {
    WriteConfig(R"({"timeOut": 3})");
    BuildPage();
    RunToSubExtraction();
    // The timer starts when the extraction completes, so the 3 s are counted from here and not
    // from the start of the page.
    double subDone = engine::Time::time();
    updater_->Complete("AllSubApp");
    EXPECT_TRUE(Logged("^^^Start Timer 3000"));
    ASSERT_TRUE(RunUntil([&] { return Logged("^^^timer up"); }, 5));
    EXPECT_NEAR(engine::Time::time() - subDone, 3.0, 2.0 / 60.0);
    // One entry means the end of the budget was handled once; the comparison below ties it to the
    // thread that runs the frames, and with it the page.
    ASSERT_EQ(timerUpThreads_.size(), 1u);
    EXPECT_EQ(timerUpThreads_[0], std::this_thread::get_id());
    EXPECT_TRUE(page_->isTimeUp);
    EXPECT_EQ(updater_->Count("CancelDownload"), 0);  // cancelled once the bar has filled
    // Outlasts the 0.1 s fill that follows the end of the budget; the cancel comes only after it.
    RunFor(0.15);
    EXPECT_EQ(updater_->Count("CancelDownload"), 1);
    EXPECT_TRUE(Logged("^^^DelayShow1-5:"));
    EXPECT_EQ(page_->need_update, "yes");
}

// A start time in the future (a clock set back since) does not stretch the timer past the budget.
TEST_F(LaunchPageTest, AStartTimeInTheFutureWaitsNoLongerThanTheBudget) {
    WriteConfig(R"({"timeOut": 3})");
    BuildPage();
    RunToSubExtraction();
    // Has to come after RunToSubExtraction, as the start sequence writes this key itself, and
    // before the completion, which reads it to size the timer. One hour ahead makes the elapsed
    // time negative; simply subtracted, it would give a wait of about 3603 s instead of 3.
    hub::SQLite::Instance().SetValue(kTable, "home_loading_start_time", engine::WallClock::NowMs() + 3600 * 1000);
    updater_->Complete("AllSubApp");
    EXPECT_TRUE(Logged("^^^Start Timer 3000"));
    // The limit of 3.5 s is what catches a stretched timer: the log line has to come within half a
    // second of the budget.
    EXPECT_TRUE(RunUntil([&] { return Logged("^^^timer up"); }, 3.5));
}

TEST_F(LaunchPageTest, ProgressAfterTheBudgetIsSpentDoesNotHoldOffItsEnd) {
    // Many small files: the updater reports progress every frame, before and after the budget
    // runs out, until it is cancelled.
    WriteConfig(R"({"timeOut": 3})");
    BuildPage();
    RunToSubExtraction();
    updater_->Complete("AllSubApp");
    double subDone = engine::Time::time();
    float reported = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            // The condition doubles as the updater, reporting once each time it is evaluated. At
            // 60 frames a second, 3 s add about 180 * 0.002 = 0.36, so the reports are still
            // rising when the budget runs out.
            if (updater_->Count("CancelDownload") == 0) updater_->Progress(reported = std::min(1.0f, reported + 0.002f));
            return page_->playButtonShown();
        },
        30));
    EXPECT_TRUE(Logged("^^^timer up"));
    EXPECT_TRUE(Logged("^^^DelayShow1-5:"));
    EXPECT_EQ(updater_->Count("CancelDownload"), 1);
    // The budget, its 0.1 s fill, then launch end up to the button: a frame, 1 s, 0.3 s, 0.3 s.
    EXPECT_NEAR(engine::Time::time() - subDone, 3.0 + 0.1 + 1.6, 0.1);

    // Counted over the whole list, because looking up a single event would not reveal that it was
    // sent twice.
    int finishes = 0;
    for (auto& event : Events())
        if (event.name == "resource_loading_finish") {
            ++finishes;
            EXPECT_EQ(Param(event.params, "mainapptxt"), "timeout");
        }
    EXPECT_EQ(finishes, 1);
}

// The parameters of "resource_loading_finish" for every way the resource phase can end.
struct FinishCase {
    const char* name;
    const char* config;
    // Takes the base fixture because LaunchFinishTest is declared further down; rows that need its
    // helper cast back, which is valid since the test passes itself.
    std::function<void(LaunchPageTest&)> drive;  // from the sub-app extraction request on
    // The complete list in the order of sending; a parameter that is not listed must not be sent.
    std::vector<std::pair<std::string, std::string>> expected;  // "*" matches any value
    // Number of main-app update requests; 0 means the page skipped the update step.
    int updateChecks;
};

void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class LaunchFinishTest : public LaunchPageTest, public ::testing::WithParamInterface<FinishCase> {
public:
    // Plays the updater's part of recording how the fetch of the list went. Rows call it before
    // the answer that ends the phase, so the value is there when the event is put together.
    void StoreMainappTxt(const char* value) { hub::SQLite::Instance().SetValue(kTable, "mainapptxt", std::string(value)); }
};

TEST_P(LaunchFinishTest, ResourceLoadingFinishCarriesTheOutcome) {
    const FinishCase& c = GetParam();
    WriteConfig(c.config);
    BuildPage();
    RunToSubExtraction();
    c.drive(*this);
    // Some rows give no final answer and end only when the budget runs out, so the event is waited
    // for and not expected at once.
    ASSERT_TRUE(RunUntil([&] { return FindEvent("resource_loading_finish").has_value(); }));
    auto event = *FindEvent("resource_loading_finish");
    std::vector<std::string> expectedNames;
    for (auto& [name, value] : c.expected) {
        expectedNames.push_back(name);
        if (value != "*") {
            EXPECT_EQ(Param(event.params, name), value) << name;
        }
    }
    // Compares the names as a whole, which also catches a parameter sent in the wrong order or by
    // the wrong outcome.
    EXPECT_EQ(Names(event.params), expectedNames);
    EXPECT_EQ(updater_->Count("UpdateGame(mainapp,-1)"), c.updateChecks);

    auto unzip = FindEvent("unzip_finish");
    ASSERT_TRUE(unzip.has_value());
    EXPECT_EQ(Names(unzip->params), std::vector<std::string>{"time_spent"});
    ASSERT_TRUE(RunUntil([&] { return FindEvent("home_loading_finish").has_value(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LaunchFinishTest,
    ::testing::Values(
        FinishCase{"NothingNew", R"({"timeOut": 10})",
                   [](LaunchPageTest& fx) {
                       fx.updater_->Complete("AllSubApp");
                       static_cast<LaunchFinishTest&>(fx).StoreMainappTxt("success");
                       fx.updater_->NoUpdate();
                   },
                   {{"unzip", "success"}, {"time_spent", "*"}, {"api_network_status", "available"},
                    {"mainapptxt", "success"}, {"need_update", "no"}},
                   1},
        FinishCase{"AppliedThenNothingNew", R"({"timeOut": 10})",
                   [](LaunchPageTest& fx) {
                       fx.updater_->Complete("AllSubApp");
                       static_cast<LaunchFinishTest&>(fx).StoreMainappTxt("success");
                       // An applied update makes the page ask again, which accounts for the two
                       // requests; the NoUpdate below answers the second one, and need_update
                       // stays "yes".
                       fx.updater_->Complete("mainapp");
                       fx.updater_->NoUpdate();
                   },
                   {{"unzip", "success"}, {"time_spent", "*"}, {"api_network_status", "available"},
                    {"mainapptxt", "success"}, {"need_update", "yes"}, {"update_status", "success"}},
                   2},
        FinishCase{"Failed", R"({"timeOut": 10})",
                   [](LaunchPageTest& fx) {
                       fx.updater_->Complete("AllSubApp");
                       static_cast<LaunchFinishTest&>(fx).StoreMainappTxt("success");
                       fx.updater_->Fail("file");
                   },
                   {{"unzip", "success"}, {"time_spent", "*"}, {"api_network_status", "available"},
                    {"mainapptxt", "success"}, {"need_update", "yes"}, {"update_status", "failed"}},
                   1},
        FinishCase{"ListNeverFetched", R"({"timeOut": 10})",
                   [](LaunchPageTest& fx) {
                       fx.updater_->Complete("AllSubApp");
                       // The updater's answer is the same as in the first row, but no success was
                       // stored for the list, so it is reported as failed and need_update is left
                       // out.
                       fx.updater_->NoUpdate();
                   },
                   {{"unzip", "success"}, {"time_spent", "*"}, {"api_network_status", "available"},
                    {"mainapptxt", "failed"}},
                   1},
        FinishCase{"BudgetSpentAfterTheList", R"({"timeOut": 2})",
                   [](LaunchPageTest& fx) {
                       fx.updater_->Complete("AllSubApp");
                       // No answer follows, so the 2 s budget ends the phase and gives
                       // update_status "timeout". In the next row the list result is missing as
                       // well, and mainapptxt itself becomes "timeout".
                       static_cast<LaunchFinishTest&>(fx).StoreMainappTxt("success");
                   },
                   {{"unzip", "success"}, {"time_spent", "2"}, {"api_network_status", "available"},
                    {"mainapptxt", "success"}, {"need_update", "yes"}, {"update_status", "timeout"}},
                   1},
        FinishCase{"BudgetSpentBeforeTheList", R"({"timeOut": 2})",
                   [](LaunchPageTest& fx) { fx.updater_->Complete("AllSubApp"); },
                   {{"unzip", "success"}, {"time_spent", "2"}, {"api_network_status", "available"},
                    {"mainapptxt", "timeout"}},
                   1},
        FinishCase{"NoNetwork", R"({"timeOut": 10})",
                   [](LaunchPageTest& fx) {
                       engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
                       fx.updater_->Complete("AllSubApp");
                   },
                   {{"unzip", "success"}, {"time_spent", "*"}, {"api_network_status", "unavailable"}},
                   0},
        FinishCase{"NoBudgetAtAll", R"({})",
                   [](LaunchPageTest& fx) { fx.updater_->Complete("AllSubApp"); },
                   {{"unzip", "success"}, {"time_spent", "0"}, {"api_network_status", "available"},
                    {"mainapptxt", "failed"}},
                   0},
        FinishCase{"NoBudgetAndSlowExtraction", R"({})",
                   [](LaunchPageTest& fx) {
                       // Two seconds against a budget of 0 count as an extraction timeout, and the
                       // event stops after time_spent. The row before spends 0 of 0 and still
                       // succeeds.
                       fx.RunFor(2.0);
                       fx.updater_->Complete("AllSubApp");
                   },
                   {{"unzip", "timeout"}, {"time_spent", "2"}},
                   0},
        FinishCase{"ExtractionUsedExactlyTheBudget", R"({"timeOut": 2})",
                   [](LaunchPageTest& fx) {
                       // The edge of the budget: 2 s spent of 2 s is still a successful unzip, so
                       // only going over it is a timeout. Nothing is left for the update, though,
                       // and it is not requested.
                       fx.RunFor(2.0);
                       fx.updater_->Complete("AllSubApp");
                   },
                   {{"unzip", "success"}, {"time_spent", "2"}, {"api_network_status", "available"},
                    {"mainapptxt", "failed"}},
                   0}),
    [](const ::testing::TestParamInfo<FinishCase>& row) { return std::string(row.param.name); });

TEST_F(LaunchPageTest, LabelShowsTheFillTruncatedToWholePercent) {
    BuildPage();
    auto* bar = page_->progress.Get();
    auto* label = page_->loadingProgressText.Get();
    // 0.999 is the telling value: rounding would show 100% before the bar is full, truncation
    // gives 99%.
    for (auto [value, text] : std::vector<std::pair<float, std::string>>{{0.6f, "60%"}, {0.999f, "99%"}, {0.0f, "0%"}, {1.0f, "100%"}}) {
        bar->SetFillAmount(value);
        // The label follows the bar on the next frame and not inside SetFillAmount.
        engine::Engine::Instance().Frame();
        EXPECT_EQ(label->text, text) << value;
    }
}

class LaunchPlayTest : public LaunchPageTest {
protected:
    // Bundles and stored values must be in place before this call. A failed wait returns only from
    // this helper, not from the calling test.
    void ReachPlayButton(const char* config) {
        WriteConfig(config);
        engine::SceneManager::Clear();
        // Registered even for cases without a bundle, so a main page that fails to open there is
        // down to the bundle and not to an unknown scene.
        engine::SceneManager::RegisterScene(
            "MainApp_MainPage", engine::SceneSource{{{"name", "MainApp_MainPage"}, {"objects", nlohmann::json::array()}}, nullptr});
        BuildPage();
        RunToSubExtraction();
        updater_->Complete("AllSubApp");
        ASSERT_TRUE(RunUntil([&] { return page_->playButtonShown(); }));
    }
    // Scenes are cleared before the base fixture goes, since a press may have made the main page
    // the active scene. The tests that loop over cases call this override too.
    void TearDown() override {
        engine::SceneManager::Clear();
        LaunchPageTest::TearDown();
    }
};

// The "map" event needs two things: the main page opens, and the stored wrapVersion equals the 3
// in the config. The last case has equal versions but no bundle, so neither the page nor the event
// may appear.
TEST_F(LaunchPlayTest, PlayOpensTheMainPageAndSendsMapWhenVersionsMatch) {
    struct Case {
        const char* name;
        bool bundle;
        int storedWrapVersion;
        bool opens;
        bool map;
    };
    for (const Case& c : {Case{"matching version", true, 3, true, true}, Case{"other version", true, 2, true, false},
                          Case{"missing bundle", false, 3, false, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        hub::SQLite::Instance().SetValue(kTable, "wrapVersion", c.storedWrapVersion);
        if (c.bundle) bundles_->bundles["mainapp/mainapp_mainpage.abpack"] = std::make_shared<engine::AssetBundle>("mainpage");
        ReachPlayButton(R"({"wrapVersion": 3})");

        button_->GetComponent<engine::Button>()->onClick.Invoke();
        // Checked before another frame runs: the click itself sends the event, hides the button
        // and turns on the light.
        EXPECT_TRUE(FindEvent("lets_play_clicked").has_value());
        EXPECT_FALSE(button_->activeSelf());
        EXPECT_TRUE(light_->activeSelf());
        RunFor(1.1);
        EXPECT_EQ(bundles_->requested.back(), "mainapp/mainapp_mainpage.abpack");
        // Compares two truth values, so the case without a bundle also proves that the main page
        // did not open.
        EXPECT_EQ(engine::SceneManager::GetActiveScene().name() == "MainApp_MainPage", c.opens);
        EXPECT_EQ(FindEvent("map").has_value(), c.map);
    }
}

TEST_F(LaunchPlayTest, PlayPressedAtOnceStillSendsHomeLoadingFinishOnce) {
    // The button shows 2.6 s before the launch sequence ends; a press right away opens the main
    // page (and destroys this page) before then.
    for (bool withBundle : {true, false}) {
        SCOPED_TRACE(withBundle ? "main page opens" : "main page bundle missing");
        TearDown();
        SetUp();
        if (withBundle) bundles_->bundles["mainapp/mainapp_mainpage.abpack"] = std::make_shared<engine::AssetBundle>("mainpage");
        ReachPlayButton(R"({"timeOut": 10})");
        // Makes sure that the press falls inside the 2.6 s window; with the event already sent,
        // the test would prove nothing.
        ASSERT_FALSE(FindEvent("home_loading_finish").has_value());

        button_->GetComponent<engine::Button>()->onClick.Invoke();
        // Runs well past the 2.6 s at which the sequence would have ended, so a second
        // home_loading_finish would show up in the list below.
        RunFor(4.0);
        EXPECT_EQ(engine::SceneManager::GetActiveScene().name() == "MainApp_MainPage", withBundle);
        std::vector<std::string> names;
        for (auto& event : Events())
            if (event.name == "home_loading_finish" || event.name == "lets_play_clicked") names.push_back(event.name);
        // The press sends the outstanding finish event first and then its own, whether or not the
        // main page can open.
        EXPECT_EQ(names, (std::vector<std::string>{"home_loading_finish", "lets_play_clicked"}));
        auto finish = FindEvent("home_loading_finish");
        ASSERT_TRUE(finish.has_value());
        EXPECT_EQ(Names(finish->params), std::vector<std::string>{"time_spent"});
    }
}

TEST_F(LaunchPlayTest, OfflineLaunchEndShowsThePopupAndGivesInputBack) {
    for (bool withBundle : {true, false}) {
        SCOPED_TRACE(withBundle ? "popup bundle present" : "popup bundle missing");
        TearDown();
        SetUp();
        // Being offline makes launch end ask for the alerts bundle that holds the popup.
        engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
        if (withBundle) {
            auto bundle = std::make_shared<engine::AssetBundle>("alerts");
            auto popup = std::make_shared<engine::ObjectTemplate>("NoInternetPopup");
            popup->description = {{"name", "NoInternetPopup"}};
            bundle->Add("NoInternetPopup", popup);
            bundles_->bundles["mainapp/mainapp_alerts.abpack"] = bundle;
        }
        ReachPlayButton(R"({"timeOut": 10})");
        EXPECT_EQ(engine::GameObject::Find("NoInternetPopup") != nullptr, withBundle);
        // Input has to come back in both passes, or a missing popup bundle would leave the play
        // button dead.
        EXPECT_TRUE(eventSystem_->activeSelf());
        // The exact list shows that a missing alerts bundle is requested once and not tried again.
        EXPECT_EQ(bundles_->requested,
                  (std::vector<std::string>{"mainapp/mainapp_font.abpack", "mainapp/mainapp_alerts.abpack"}));
    }
}

} // namespace hubtest
