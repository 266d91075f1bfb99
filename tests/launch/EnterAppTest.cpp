#include "LaunchPageFixture.h"
#include "engine/assets/SceneAsset.h"

#include "engine/core/Engine.h"
#include "engine/scene/SceneManager.h"
#include "hub/core/SQLite.h"
#include "hub/launch/MainAppLoadingPage.h"
#include "hub/base/AppConst.h"
#include "hub/util/Messenger.h"
#include "hub/util/Util.h"

#include <fstream>

namespace hubtest {
namespace {

constexpr const char* kLoadingBundle = "mainapp/mainapp_loadingpage_assets.abpack";

// The hand-off: gEnterApp, Util::LoadScene and the loading page scene, over the launch page's
// world (a bundle manager double answering from bundles made here).
class EnterAppTest : public LaunchPageTest {
public:
    void SetUp() override {
        LaunchPageTest::SetUp();
        engine::SceneManager::RegisterScene("MainApp_LoadingPage", {{{"name", "MainApp_LoadingPage"}}, nullptr});
        engine::SceneManager::RegisterScene("Elsewhere", {{{"name", "Elsewhere"}}, nullptr});
    }
    void TearDown() override {
        engine::SceneManager::Clear();
        LaunchPageTest::TearDown();
    }

    void PutLoadingPageBundle(bool withTemplate) {
        auto bundle = std::make_shared<engine::AssetBundle>("loadingpage");
        if (withTemplate) {
            auto page = std::make_shared<engine::ObjectTemplate>("LoadingPage");
            page->description = {{"name", "LoadingPage"}, {"children", {{{"name", "Fill"}}}}};
            bundle->Add("LoadingPage", page);
        }
        bundles_->bundles[kLoadingBundle] = bundle;
    }
    std::string Stored(const std::string& key) {
        return hub::SQLite::Instance().GetValue("mainapp", key, "<none>").value_or("<none>");
    }
    std::string ActiveScene() { return engine::SceneManager::GetActiveScene().name(); }
    void Frames(int n) { engine::Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }
};

TEST_F(EnterAppTest, RecordsTheSubAppAndOpensTheLoadingPageScene) {
    ASSERT_TRUE(hub::Util::gEnterApp("Room2", "Room2/Room2_Main.abpack", "Room2_Main", "7"));
    // The scene changes at the end of the frame, not inside the call.
    EXPECT_NE(ActiveScene(), "MainApp_LoadingPage");
    Frames(1);
    EXPECT_EQ(ActiveScene(), "MainApp_LoadingPage");
    EXPECT_EQ(Stored("nextApp"), "room2");
    EXPECT_EQ(Stored("nextAppBundleName"), "Room2/Room2_Main.abpack");
    EXPECT_EQ(Stored("nextAppSceneName"), "Room2_Main");
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "nextAppVersion", -1), 7);
}

TEST_F(EnterAppTest, AVersionThatIsNotADecimalIntegerWritesNothingAndStaysPut) {
    ASSERT_TRUE(hub::Util::gEnterApp("level1", "level1/a.abpack", "A", "1"));
    Frames(1);
    engine::SceneManager::LoadScene("Elsewhere");
    Frames(1);
    for (const char* ver : {"", "1.5", "two", "3a", "99999999999"}) {
        SCOPED_TRACE(ver);
        logs_.clear();
        auto entered = hub::Util::gEnterApp("Other", "other/b.abpack", "B", ver);
        EXPECT_FALSE(entered);
        Frames(1);
        EXPECT_EQ(ActiveScene(), "Elsewhere");
        EXPECT_EQ(Stored("nextApp"), "level1");
        EXPECT_EQ(Stored("nextAppBundleName"), "level1/a.abpack");
        EXPECT_EQ(Stored("nextAppSceneName"), "A");
        EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "nextAppVersion", -1), 1);
        EXPECT_EQ(logs_.size(), 1u);
    }
}

TEST_F(EnterAppTest, DestroysTheLoadingPageOfTheLastHandOffEvenWhenHidden) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        auto* old = engine::GameObject::Create("[LoadingPage]");
        engine::GameObject::DontDestroyOnLoad(old);
        if (hidden) old->SetActive(false);
        engine::ObjectRef<engine::GameObject> ref(old);
        ASSERT_TRUE(hub::Util::gEnterApp("level1", "level1/a.abpack", "A", "1"));
        Frames(1);
        EXPECT_EQ(ref.Get(), nullptr);
        EXPECT_EQ(hub::Util::FindAnyObject("[LoadingPage]"), nullptr);
    }
}

TEST_F(EnterAppTest, LoadSceneShowsTheLoadingPageOnlyWhenItsBundleAndTemplateExist) {
    struct Case {
        const char* name;
        bool bundle;
        bool withTemplate;
    };
    for (const Case& c : {Case{"no bundle", false, false}, Case{"no template", true, false}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        bundles_->bundles.clear();
        if (c.bundle) PutLoadingPageBundle(c.withTemplate);
        int called = 0;
        hub::Util::LoadScene([&] { ++called; });
        bool shown = engine::GameObject::Find("LoadingPage") != nullptr;
        EXPECT_EQ(called, c.withTemplate ? 1 : 0);
        EXPECT_EQ(shown, c.withTemplate);
        if (auto* made = engine::GameObject::Find("LoadingPage")) {
            EXPECT_EQ(made->parent(), nullptr);
            EXPECT_EQ(made->localScale, engine::Vector3::one());
            engine::GameObject::Destroy(made, engine::DestroyMode::Immediate);
        }
    }
}

TEST_F(EnterAppTest, TheLoadingPageReadsTheConfigClearsTheBusAndMakesAPersistentLoadingPage) {
    WriteConfig(R"({"timeOut": 42})");
    PutLoadingPageBundle(true);
    int heard = 0;
    hub::Messenger::AddListener("score", [&] { ++heard; });

    engine::GameObject::Create("LoadingScene")->AddComponent<hub::MainAppLoadingPage>();
    ASSERT_TRUE(RunUntil([] { return hub::AppConst::timeOut() == 42; }, 2));
    EXPECT_EQ(hub::Messenger::DispatchEvent("score"), 0);
    EXPECT_EQ(heard, 0);

    auto* made = hub::Util::FindAnyObject("[LoadingPage]");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->scene(), &engine::Engine::Instance().persistentScene());
    EXPECT_EQ(bundles_->requested, std::vector<std::string>{kLoadingBundle});
    // It outlives the loading page scene: the sub app's scene replaces that one.
    engine::SceneManager::LoadScene("Elsewhere");
    Frames(1);
    EXPECT_NE(hub::Util::FindAnyObject("[LoadingPage]"), nullptr);
}

TEST_F(EnterAppTest, TheLoadingPageGoesOnWithoutItsConfigOrItsBundle) {
    engine::GameObject::Create("LoadingScene")->AddComponent<hub::MainAppLoadingPage>();
    ASSERT_TRUE(RunUntil([&] { return Logged("config.json error"); }, 2));
    EXPECT_EQ(bundles_->requested, std::vector<std::string>{kLoadingBundle});
    EXPECT_EQ(hub::Util::FindAnyObject("[LoadingPage]"), nullptr);
}

} // namespace
} // namespace hubtest
