/*
 * Checks how SceneManager loads scenes: queued or at once, replacing or additive, from registered
 * scenes or from providers, and with listeners told afterwards. SceneOf describes a scene as JSON
 * whose roots each carry a SceneProbe, and the probes write their lifecycle calls to the shared
 * Events() log. The fixture's own listener appends to that same log and to loads, so a single
 * vector shows how destruction, building, waking and notification follow one another. Tests that
 * compare the log call MakeStartingObjects first, which empties it once the starting objects are
 * awake.
 */
#include "engine/scene/SceneManager.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"
#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using engine::GameObject;
using engine::LoadSceneMode;
using engine::LogType;
using engine::SceneManager;
using nlohmann::json;
using scenetest::Events;
using scenetest::SceneProbe;

// A scene with one root object per name, each carrying a probe.
engine::SceneSource SceneOf(std::initializer_list<const char*> roots) {
    // Starting from an explicit array keeps SceneOf({}) valid: an empty list gives "objects": []
    // and not null.
    json objects = json::array();
    // The braces matter: the innermost pair is a key and value, the next makes the object, and the
    // outer one makes the array, giving "components": [{"type": "SceneProbe"}].
    for (const char* name : roots) objects.push_back({{"name", name}, {"components", {{{"type", "SceneProbe"}}}}});
    return engine::SceneSource{json{{"objects", objects}}, nullptr};
}

class SceneManagerTest : public scenetest::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        // Added after the base SetUp, which resets the engine and calls SceneManager::Clear(). The
        // lambda captures this, so it must not be called once the fixture is gone.
        SceneManager::AddSceneLoadedListener([this](engine::Scene& scene, LoadSceneMode mode) {
            loads.push_back(scene.name() + (mode == LoadSceneMode::Single ? " single" : " additive"));
            Events().push_back("loaded " + scene.name());
        });
    }

    // Current scene with a doomed object and a persistent one, both with probes.
    void MakeStartingObjects() {
        GameObject::Create("Doomed")->AddComponent<SceneProbe>();
        GameObject* keeper = GameObject::Create("Keeper");
        keeper->AddComponent<SceneProbe>();
        GameObject::DontDestroyOnLoad(keeper);
        // Drops the Awake and OnEnable entries of the two starting probes, so that the log holds
        // only what the load under test causes.
        Events().clear();
    }

    std::vector<std::string> loads;
};

TEST_F(SceneManagerTest, LoadSceneWaitsForTheEndOfTheFrameThenReplacesTheScene) {
    SceneManager::RegisterScene("Menu", SceneOf({"Title", "Buttons"}));
    MakeStartingObjects();
    // The reference turns false once its object is destroyed, so it can be tested after the load,
    // when a raw pointer would dangle.
    engine::ObjectRef<GameObject> doomed(GameObject::Find("Doomed"));

    SceneManager::LoadScene("Menu");
    // The call has only queued the load: the old scene is still active, its object lives and no
    // listener has run.
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Untitled");
    EXPECT_TRUE(doomed);
    EXPECT_TRUE(loads.empty());

    engine::Engine::Instance().Frame();
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Menu");
    EXPECT_FALSE(doomed);
    EXPECT_NE(GameObject::Find("Keeper"), nullptr);
    auto roots = SceneManager::GetActiveScene().GetRootGameObjects();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0]->name(), "Title");
    EXPECT_EQ(roots[1]->name(), "Buttons");
    // Old objects go first, the new ones wake, then listeners hear of the load.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Doomed.OnDisable", "Doomed.OnDestroy", "Title.Deserialize",
                                                  "Buttons.Deserialize", "Title.Awake", "Title.OnEnable",
                                                  "Buttons.Awake", "Buttons.OnEnable", "loaded Menu"}));
    EXPECT_EQ(loads, std::vector<std::string>{"Menu single"});
    // The old scene has left the list as well, although Keeper outlived it. Keeper's probe logged
    // nothing above, so it was neither disabled nor woken again.
    EXPECT_EQ(engine::Engine::Instance().loadedScenes().size(), 1u);
}

TEST_F(SceneManagerTest, AdditiveLoadKeepsTheActiveSceneAndPutsRootsInTheNewOne) {
    SceneManager::RegisterScene("Overlay", SceneOf({"Popup"}));
    MakeStartingObjects();

    // LoadSceneNow does its work before returning, so the results can be checked without running a
    // frame.
    EXPECT_TRUE(SceneManager::LoadSceneNow("Overlay", LoadSceneMode::Additive));
    auto& scenes = engine::Engine::Instance().loadedScenes();
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(&SceneManager::GetActiveScene(), scenes[0].get());
    EXPECT_EQ(scenes[1]->name(), "Overlay");
    ASSERT_EQ(scenes[1]->roots().size(), 1u);
    EXPECT_EQ(scenes[1]->roots()[0]->name(), "Popup");
    EXPECT_NE(GameObject::Find("Doomed"), nullptr);
    EXPECT_EQ(loads, std::vector<std::string>{"Overlay additive"});

    // A single load afterwards drops both.
    SceneManager::RegisterScene("Next", SceneOf({"Fresh"}));
    // With no mode given the load is a single one: the starting scene and Overlay both go, and one
    // scene remains.
    ASSERT_TRUE(SceneManager::LoadSceneNow("Next"));
    EXPECT_EQ(GameObject::Find("Popup"), nullptr);
    EXPECT_EQ(GameObject::Find("Doomed"), nullptr);
    EXPECT_NE(GameObject::Find("Keeper"), nullptr);
    EXPECT_EQ(engine::Engine::Instance().loadedScenes().size(), 1u);
}

TEST_F(SceneManagerTest, AnUnknownSceneIsReportedAndChangesNothing) {
    MakeStartingObjects();
    EXPECT_FALSE(SceneManager::LoadSceneNow("Nowhere"));
    SceneManager::LoadScene("Elsewhere", LoadSceneMode::Additive);
    // The queued load looks its scene up here, so the error for Elsewhere appears only once the
    // frame has run.
    engine::Engine::Instance().Frame();

    EXPECT_EQ(log.Count(LogType::Error, {"Scene 'Nowhere' couldn't be loaded"}), 1);
    EXPECT_EQ(log.Count(LogType::Error, {"Scene 'Elsewhere' couldn't be loaded"}), 1);
    EXPECT_NE(GameObject::Find("Doomed"), nullptr);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Untitled");
    EXPECT_EQ(engine::Engine::Instance().loadedScenes().size(), 1u);
    EXPECT_TRUE(loads.empty());
    // An empty log shows that the lookup fails before anything in the old scene is disabled or
    // destroyed.
    EXPECT_TRUE(Events().empty());
}

TEST_F(SceneManagerTest, RegisteredScenesComeFirstThenProvidersNewestFirst) {
    std::vector<std::string> asked;
    // This provider answers to any name, so if it were asked first it would hide the newer one.
    int older = SceneManager::AddProvider([&](const std::string& name) -> std::optional<engine::SceneSource> {
        asked.push_back("older " + name);
        return SceneOf({"FromOlder"});
    });
    SceneManager::AddProvider([&](const std::string& name) -> std::optional<engine::SceneSource> {
        asked.push_back("newer " + name);
        if (name == "Bundled") return SceneOf({"FromNewer"});
        return std::nullopt;
    });
    SceneManager::RegisterScene("Builtin", SceneOf({"FromRegistry"}));

    struct Case {
        const char* scene;
        const char* root;
        std::vector<std::string> asked;
    };
    // The asked column shows where the search stops. For "Other" the newer provider returns
    // nullopt, the older one is asked next and supplies FromOlder; for "Builtin" the registry
    // answers and neither provider is called.
    const Case cases[] = {
        {"Builtin", "FromRegistry", {}},
        {"Bundled", "FromNewer", {"newer Bundled"}},
        {"Other", "FromOlder", {"newer Other", "older Other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        asked.clear();
        ASSERT_TRUE(SceneManager::LoadSceneNow(c.scene));
        EXPECT_EQ(SceneManager::GetActiveScene().name(), c.scene);
        EXPECT_EQ(SceneManager::GetActiveScene().roots()[0]->name(), c.root);
        EXPECT_EQ(asked, c.asked);
    }

    // The newer provider, still in place, knows only "Bundled", so "Other" now has no source.
    SceneManager::RemoveProvider(older);
    EXPECT_FALSE(SceneManager::LoadSceneNow("Other"));
    SceneManager::Clear();
    EXPECT_FALSE(SceneManager::LoadSceneNow("Builtin"));
}

TEST_F(SceneManagerTest, ListenersMayRemoveThemselvesOrEachOtherWhileBeingCalled) {
    SceneManager::RegisterScene("A", SceneOf({}));
    std::vector<std::string> heard;
    // Both ids are declared before the lambdas, which capture them by reference. They are assigned
    // when the listeners are added and read only when a load calls the first one.
    int second = 0;
    int once = 0;
    once = SceneManager::AddSceneLoadedListener([&](engine::Scene&, LoadSceneMode) {
        heard.push_back("once");
        SceneManager::RemoveSceneLoadedListener(once);
        SceneManager::RemoveSceneLoadedListener(second);  // not yet called this round
    });
    second = SceneManager::AddSceneLoadedListener([&](engine::Scene&, LoadSceneMode) { heard.push_back("second"); });
    SceneManager::AddSceneLoadedListener([&](engine::Scene&, LoadSceneMode) { heard.push_back("third"); });

    SceneManager::LoadSceneNow("A");
    SceneManager::LoadSceneNow("A");
    // In the first load "once" removes itself and "second", and "third" is still reached. The
    // second load finds only "third", which gives once, third, third.
    EXPECT_EQ(heard, (std::vector<std::string>{"once", "third", "third"}));
    EXPECT_EQ(loads.size(), 2u);
}

TEST_F(SceneManagerTest, ObjectsMadeWhileTheOldSceneDiesLandInTheNewScene) {
    SceneManager::RegisterScene("Next", SceneOf({"Fresh"}));
    struct Spawner : engine::Component {
        // Runs while the old scene is being torn down, so the new object must not be put in the
        // dying scene or be destroyed along with it.
        void OnDestroy() override { GameObject::Create("Leftover"); }
    };
    GameObject::Create("Old")->AddComponent<Spawner>();

    ASSERT_TRUE(SceneManager::LoadSceneNow("Next"));
    GameObject* leftover = GameObject::Find("Leftover");
    ASSERT_NE(leftover, nullptr);
    EXPECT_EQ(leftover->scene(), &SceneManager::GetActiveScene());
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Next");
}

} // namespace
