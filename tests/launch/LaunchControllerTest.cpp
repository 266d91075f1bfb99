#include "LaunchPageFixture.h"

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneManager.h"
#include "engine/time/WallClock.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "hub/core/SQLite.h"
#include "hub/launch/MainAppLaunchController.h"
#include "hub/base/AppConst.h"

#include <algorithm>

namespace hubtest {
namespace {

// The legacy launch controller over the launch page's world: an updater double for the sub-app
// extraction and a bundle manager double holding the main page's bundle.
class LaunchControllerTest : public LaunchPageTest {
public:
    void SetUp() override {
        LaunchPageTest::SetUp();
        engine::SceneManager::RegisterScene("MainApp_MainPage", {{{"name", "MainApp_MainPage"}}, nullptr});
        bundles_->bundles["mainapp/mainapp_mainpage.abpack"] = std::make_shared<engine::AssetBundle>("mainpage");
    }
    void TearDown() override {
        engine::SceneManager::Clear();
        LaunchPageTest::TearDown();
    }

    void Build() {
        auto& engine = engine::Engine::Instance();
        engine.BeginConstruction();
        auto* object = engine::GameObject::Create("LaunchPage");
        scaler_ = object->AddComponent<engine::CanvasScaler>();
        controller_ = object->AddComponent<hub::MainAppLaunchController>();
        controllerRef_ = engine::ObjectRef<hub::MainAppLaunchController>(controller_);
        auto* bar = engine::GameObject::Create("LoadingBar", object);
        bar->SetActive(false);
        controller_->loadingBarGroup = bar->AddComponent<engine::CanvasGroup>();
        auto* image = engine::GameObject::Create("Fill", bar)->AddComponent<engine::Image>();
        image->SetFillAmount(0.5f);
        controller_->loadingPro = image;
        controller_->loadingProgressText = engine::GameObject::Create("Label", bar)->AddComponent<engine::Text>();
        engine.EndConstruction();
        engine.BringToLife(*object);
    }
    // Frames until the extraction has been asked for.
    void RunToExtraction() { ASSERT_TRUE(RunUntil([&] { return updater_->Count("InitSubApp") == 1; }, 2)); }
    bool AtMainPage() { return engine::SceneManager::GetActiveScene().name() == "MainApp_MainPage"; }
    // The page asks for the main page and goes with the launch scene in the same frame: once it
    // is gone, it has asked.
    bool MainPageRequested() {
        auto* controller = controllerRef_.Get();
        return !controller || controller->mainPageRequested();
    }
    // The page's own fill, while the page is there.
    std::optional<float> Fill() {
        auto* controller = controllerRef_.Get();
        return controller ? std::optional<float>(controller->fillAmount) : std::nullopt;
    }
    engine::ObjectRef<hub::MainAppLaunchController> controllerRef_;
    float Bar() { return controller_->loadingPro.Get()->fillAmount(); }

    engine::CanvasScaler* scaler_ = nullptr;
    hub::MainAppLaunchController* controller_ = nullptr;
};

TEST_F(LaunchControllerTest, ReferenceResolutionHasOneThreshold) {
    struct Case {
        int width, height;
        engine::Vector2 expected;
    };
    for (const Case& c : {Case{2400, 1080, {2400, 696}}, Case{1920, 1080, {1920, 760}}, Case{2520, 1080, {2520, 730.8f}}}) {
        SCOPED_TRACE(c.width);
        engine::Screen::SetSize(c.width, c.height);
        Build();
        EXPECT_NEAR(scaler_->referenceResolution.x, c.expected.x, 0.01);
        EXPECT_NEAR(scaler_->referenceResolution.y, c.expected.y, 0.01);
        engine::GameObject::Destroy(controller_->gameObject(), engine::DestroyMode::Immediate);
    }
}

TEST_F(LaunchControllerTest, StartShowsAnEmptyBarClearsTheKeysAndTheBarNeverMovesBack) {
    for (const char* key : {"mainapptxt", "need_update", "update_status"})
        hub::SQLite::Instance().SetValue("mainapp", key, std::string("left over"));
    Build();
    RunToExtraction();
    EXPECT_TRUE(controller_->loadingBarGroup.Get()->gameObject()->activeSelf());
    for (const char* key : {"mainapptxt", "need_update", "update_status"})
        EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", key, "<none>").value_or(""), "<none>") << key;

    updater_->Progress(0.5f);
    RunFor(0.3);
    EXPECT_FLOAT_EQ(Bar(), 0.3f);
    updater_->Progress(0.3f);
    RunFor(0.3);
    EXPECT_FLOAT_EQ(Bar(), 0.3f);
    EXPECT_FLOAT_EQ(controller_->fillAmount, 0.3f);
    controller_->SetProgress(1.5f, 0.1f);
    EXPECT_FLOAT_EQ(controller_->fillAmount, 0.3f);
    RunFor(0.1);
    EXPECT_EQ(controller_->loadingProgressText.Get()->text, "30%");
}

// The main page opens when the budget of 20 s from the mark time has run out, not before.
TEST_F(LaunchControllerTest, TheMainPageOpensWhenTheBudgetFromTheMarkTimeIsSpent) {
    struct Case {
        int64_t markBeforeEndMs;
        const char* unzip;
        double opensAfter;
    };
    for (const Case& c : {Case{5000, "succcess", 15}, Case{25000, "timeout", 0}}) {
        SCOPED_TRACE(c.unzip);
        Build();
        RunToExtraction();
        controller_->SetMarkTimeString(std::to_string(engine::WallClock::NowMs() - c.markBeforeEndMs));
        updater_->Complete("AllSubApp");
        EXPECT_TRUE(Logged("Copy Sub Finish"));
        if (c.opensAfter > 0) {
            RunFor(c.opensAfter - 0.5);
            EXPECT_FALSE(MainPageRequested());
            RunFor(1.0);
        } else {
            RunFor(1.0 / 60);
        }
        EXPECT_TRUE(MainPageRequested());
        EXPECT_TRUE(Logged(std::string("unzip==") + c.unzip));
        EXPECT_EQ(updater_->Count("CancelDownload"), 1);
        EXPECT_EQ(updater_->OnComplete, nullptr);
        EXPECT_FLOAT_EQ(Fill().value_or(1.0f), 1.0f);
        RunFor(0.1);
        EXPECT_TRUE(AtMainPage());
        // The page went with the launch scene; start over for the next case.
        updater_->calls.clear();
        logs_.clear();
    }
}

TEST_F(LaunchControllerTest, WithoutAMarkTimeItCountsFromItsCreationAndStillReachesTheMainPage) {
    int64_t created = engine::WallClock::NowMs();
    Build();
    RunToExtraction();
    RunFor(3);
    updater_->Complete("AllSubApp");
    // The error is logged once, when the mark is first needed.
    EXPECT_TRUE(Logged("MainAppLaunchController: no mark time set (\"\"); counting from the page's creation"));
    RunFor(16.5);
    EXPECT_FALSE(MainPageRequested());
    ASSERT_TRUE(RunUntil([&] { return AtMainPage(); }, 1.5));
    EXPECT_TRUE(Logged("unzip==succcess"));
    EXPECT_TRUE(Logged("time_spent==20"));
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "home_loading_start_time", int64_t{0}), created);
}

TEST_F(LaunchControllerTest, TheFiguresGatheredAtTheEndAreLoggedThenTheKeysGo) {
    hub::AppConst::SetUpdateMode(false);
    Build();
    RunToExtraction();
    int64_t mark = engine::WallClock::NowMs();
    controller_->SetMarkTimeString(std::to_string(mark));
    auto& store = hub::SQLite::Instance();
    store.SetValue("mainapp", "mainapptxt", std::string("success"));
    store.SetValue("mainapp", "need_update", std::string("yes"));
    updater_->Complete("AllSubApp");
    // The event folder is cleared when the main page is asked for, in the frame the page goes.
    bool folderCleared = false;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (auto* controller = controllerRef_.Get()) folderCleared = controller->loadingFinishEventDir.empty();
            return MainPageRequested();
        },
        21));

    std::vector<std::string> figures;
    for (const auto& line : logs_)
        if (line.find("==") != std::string::npos) figures.push_back(line);
    EXPECT_EQ(figures, (std::vector<std::string>{"unzip==succcess", "mainapptxt==success", "need_update==yes",
                                                 "update_status==timeout", "time_spent==20"}));
    EXPECT_TRUE(folderCleared || !controllerRef_.Get());
    EXPECT_EQ(store.GetValue("mainapp", "home_loading_start_time", int64_t{0}), mark);
    for (const char* key : {"mainapptxt", "need_update", "update_status"})
        EXPECT_EQ(store.GetValue("mainapp", key, "<none>").value_or(""), "<none>") << key;
    EXPECT_TRUE(hub::AppConst::UpdateMode());
}

// A mark in the future does not stretch the wait: the page waits its budget and no more.
TEST_F(LaunchControllerTest, AMarkTimeInTheFutureWaitsNoLongerThanTheBudget) {
    for (int64_t aheadMs : {3600 * 1000LL, 5000LL}) {
        SCOPED_TRACE(aheadMs);
        Build();
        RunToExtraction();
        controller_->SetMarkTimeString(std::to_string(engine::WallClock::NowMs() + aheadMs));
        updater_->Complete("AllSubApp");
        EXPECT_TRUE(Logged("MainAppLaunchController: the mark time is " + std::to_string(aheadMs / 1000) +
                           " s in the future; the page waits its budget of 20 s"));
        RunFor(19.5);
        EXPECT_FALSE(MainPageRequested());
        ASSERT_TRUE(RunUntil([&] { return MainPageRequested(); }, 1.5));
        EXPECT_TRUE(Logged("unzip==succcess"));
        updater_->calls.clear();
        logs_.clear();
    }
}

// The main page is asked for once, however often the launch is ended; without its bundle the
// page says once that it cannot open, and stays.
TEST_F(LaunchControllerTest, TheMainPageIsAskedForOnceAndAMissingBundleIsSaid) {
    for (bool bundlePresent : {true, false}) {
        SCOPED_TRACE(bundlePresent);
        if (!bundlePresent) bundles_->bundles.clear();
        bundles_->requested.clear();
        Build();
        RunToExtraction();
        controller_->SetMarkTimeString(std::to_string(engine::WallClock::NowMs()));
        controller_->LoadFinish(false, "first");
        controller_->LoadFinish(true, "second");
        EXPECT_EQ(std::count(bundles_->requested.begin(), bundles_->requested.end(), "mainapp/mainapp_mainpage.abpack"), 1);
        EXPECT_EQ(std::count_if(logs_.begin(), logs_.end(),
                                [](const std::string& line) { return line.rfind("time_spent==", 0) == 0; }),
                  1);
        const std::string failure =
            "the main page cannot open: the bundle \"mainapp/mainapp_mainpage.abpack\" did not load";
        if (bundlePresent) {
            RunFor(0.1);
            EXPECT_TRUE(AtMainPage());
            EXPECT_FALSE(Logged("MainAppLaunchController: " + failure));
        } else {
            RunFor(1.0);
            ASSERT_NE(controllerRef_.Get(), nullptr) << "the page stays";
            EXPECT_EQ(controller_->mainPageFailure(), failure);
            EXPECT_TRUE(Logged("MainAppLaunchController: " + failure));
        }
        logs_.clear();
    }
}

} // namespace
} // namespace hubtest
