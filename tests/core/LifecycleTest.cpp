#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace lifecycle_test {

using engine::DestroyMode;
using engine::Engine;
using engine::GameObject;
using engine::ObjectRef;

// The list is global because recorders are also created from scene data, where a test has no
// chance to hand them a list of its own.
std::vector<std::string>& Trace() {
    static std::vector<std::string> trace;
    return trace;
}

// Logs every handler as "Name.Handler", Name being its object's name. Hooks let a test make a
// handler do something (destroy a sibling, add a component) at a chosen point.
class LifecycleRecorder : public engine::Component {
public:
    // Hooks start empty and are tested before the call. A handler records its own line first, so
    // lines caused by the hook follow it, and the hook is its last statement, so the handler
    // touches no member after a hook that destroyed its object.
    std::function<void(LifecycleRecorder&)> onAwake, onUpdate, onDisable, onDestroy;
    bool recordUpdates = true;

    void Awake() override {
        Record("Awake");
        if (onAwake) onAwake(*this);
    }
    void OnEnable() override { Record("OnEnable"); }
    void Start() override { Record("Start"); }
    void Update() override {
        if (recordUpdates) Record("Update");
        if (onUpdate) onUpdate(*this);
    }
    void OnDisable() override {
        Record("OnDisable");
        if (onDisable) onDisable(*this);
    }
    void OnDestroy() override {
        Record("OnDestroy");
        if (onDestroy) onDestroy(*this);
    }

private:
    // The name is read at the moment of the call, so the object must still be reachable even
    // inside OnDestroy. Two recorders on one object produce identical lines.
    void Record(const char* handler) { Trace().push_back(gameObject()->name() + "." + handler); }
};
// The string is the key that scene data uses: the "type" field in the JSON of the scene load test
// must match it.
HUBKIT_REGISTER_COMPONENT(LifecycleRecorder, "LifecycleRecorder");

using Lines = std::vector<std::string>;

class LifecycleTest : public ::testing::Test {
protected:
    // The trace is cleared last so that any lines the two resets may cause do not leak into the
    // test.
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::SceneManager::Clear();
        Trace().clear();
    }
    // The locals of the test body are gone by now, and onUpdate hooks may still hold references to
    // them, so no frame may run before the reset.
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::SceneManager::Clear();
        Trace().clear();
    }

    // The trace so far, emptied.
    static Lines Take() { return std::exchange(Trace(), {}); }

    // On an active object Awake and OnEnable have already run when this returns, so an onAwake
    // hook set on the result would come too late. Without a parent the object becomes a root of
    // the active scene.
    static LifecycleRecorder* Make(const std::string& name, GameObject* parent = nullptr) {
        return GameObject::Create(name, parent)->AddComponent<LifecycleRecorder>();
    }
};

TEST_F(LifecycleTest, AddingToAnActiveObjectWakesAtOnceAndStartsBeforeTheFirstUpdate) {
    Make("A");
    EXPECT_EQ(Take(), (Lines{"A.Awake", "A.OnEnable"}));
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"A.Start", "A.Update"}));
    // A second frame shows that Start happens once while Update repeats.
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"A.Update"}));
}

TEST_F(LifecycleTest, AddingToAnInactiveObjectWaitsUntilItIsActivated) {
    GameObject* object = GameObject::Create("A");
    // Must come before AddComponent, which would otherwise run Awake at once.
    object->SetActive(false);
    object->AddComponent<LifecycleRecorder>();
    // Frames alone must not wake the component; activation has to.
    Engine::Instance().RunFrames(2);
    EXPECT_TRUE(Take().empty());

    // Awake and OnEnable run inside this call, while Start still waits for the next frame.
    object->SetActive(true);
    EXPECT_EQ(Take(), (Lines{"A.Awake", "A.OnEnable"}));
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"A.Start", "A.Update"}));
}

TEST_F(LifecycleTest, DeactivatingAParentDisablesItsActiveSubtreeAndReactivatingEnablesItAgain) {
    LifecycleRecorder* parent = Make("P");
    Make("C", parent->gameObject());
    LifecycleRecorder* sleeper = Make("S", parent->gameObject());
    // S has woken by now, so this call records its OnDisable. The drain below discards that line,
    // and a later "S.OnDisable" would therefore be a second one.
    sleeper->gameObject()->SetActive(false);
    // Lets P and C have their Start now, so that one after the reactivation would show up as a
    // repeat.
    Engine::Instance().Frame();
    Take();

    parent->gameObject()->SetActive(false);
    // S was switched off on its own before: it is not disabled a second time.
    EXPECT_EQ(Take(), (Lines{"P.OnDisable", "C.OnDisable"}));
    Engine::Instance().Frame();
    EXPECT_TRUE(Take().empty());

    parent->gameObject()->SetActive(true);
    // No second Awake or Start; the self-inactive child stays asleep.
    EXPECT_EQ(Take(), (Lines{"P.OnEnable", "C.OnEnable"}));
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"P.Update", "C.Update"}));
}

TEST_F(LifecycleTest, DestroyWaitsForTheEndOfTheFrameAndDisablesBeforeDestroying) {
    LifecycleRecorder* killer = Make("Killer");
    LifecycleRecorder* victim = Make("Victim");
    Make("Child", victim->gameObject());
    // The reference turns false once the object is destroyed, which a raw pointer could not tell.
    ObjectRef<GameObject> victimRef(victim->gameObject());
    Engine::Instance().Frame();
    Take();

    bool foundDuringFrame = false;
    // Killer was created first and updates first. "Victim.Update" after it in the trace therefore
    // proves that Destroy merely marks the object until the frame ends.
    killer->onUpdate = [&](LifecycleRecorder&) {
        if (!victimRef) return;
        GameObject::Destroy(victimRef.Get());
        GameObject::Destroy(victimRef.Get());  // twice is harmless
        foundDuringFrame = GameObject::Find("Victim") != nullptr;
    };
    Engine::Instance().Frame();

    EXPECT_TRUE(foundDuringFrame);
    EXPECT_FALSE(victimRef);
    EXPECT_EQ(GameObject::Find("Victim"), nullptr);
    EXPECT_EQ(GameObject::Find("Child"), nullptr);
    // The victim still updated in the frame it was destroyed in; its subtree is disabled whole
    // before anything of it is destroyed.
    EXPECT_EQ(Take(), (Lines{"Killer.Update", "Victim.Update", "Child.Update", "Victim.OnDisable",
                             "Child.OnDisable", "Victim.OnDestroy", "Child.OnDestroy"}));
}

TEST_F(LifecycleTest, DestroyImmediateRunsTheHandlersAtOnce) {
    LifecycleRecorder* a = Make("A");
    ObjectRef<GameObject> ref(a->gameObject());
    // No frame has run, so there is no Start in the trace: OnDisable and OnDestroy depend on the
    // component having woken, not on its having started.
    GameObject::Destroy(a->gameObject(), DestroyMode::Immediate);
    EXPECT_EQ(Take(), (Lines{"A.Awake", "A.OnEnable", "A.OnDisable", "A.OnDestroy"}));
    EXPECT_FALSE(ref);

    // A single component, immediately and deferred.
    GameObject* holder = GameObject::Create("H");
    auto* first = holder->AddComponent<LifecycleRecorder>();
    auto* second = holder->AddComponent<LifecycleRecorder>();
    Take();
    // Takes away one component and leaves its object. Both recorders log as "H", so the
    // GetComponent check tells which of them is left.
    GameObject::Destroy(first, DestroyMode::Immediate);
    EXPECT_EQ(Take(), (Lines{"H.OnDisable", "H.OnDestroy"}));
    EXPECT_EQ(holder->GetComponent<LifecycleRecorder>(), second);
    // The pending destruction does not cancel the component's first frame: Start and Update still
    // run before it is disabled and destroyed.
    GameObject::Destroy(second);
    EXPECT_TRUE(Take().empty());
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"H.Start", "H.Update", "H.OnDisable", "H.OnDestroy"}));
    // The holder itself outlives its last component.
    EXPECT_TRUE(holder->components().empty());

    // A component that never woke (its object was never active) gets no handlers at all.
    GameObject* asleep = GameObject::Create("Z");
    asleep->SetActive(false);
    asleep->AddComponent<LifecycleRecorder>();
    GameObject::Destroy(asleep, DestroyMode::Immediate);
    EXPECT_TRUE(Take().empty());
}

TEST_F(LifecycleTest, ObjectsMarkedToSurviveOutliveASingleSceneLoad) {
    engine::SceneManager::RegisterScene(
        "Next", {nlohmann::json::parse(R"({"objects": [{"name": "Fresh", "components": [{"type": "LifecycleRecorder"}]}]})"),
                 nullptr});
    LifecycleRecorder* keeper = Make("Keeper");
    Make("Kid", keeper->gameObject());
    // Marking the root is enough for its child: Kid survives without a mark of its own.
    GameObject::DontDestroyOnLoad(keeper->gameObject());
    Make("Doomed");
    Engine::Instance().Frame();
    Take();

    // This queues the load; the old scene stays in place until the frame below.
    engine::SceneManager::LoadScene("Next");
    Engine::Instance().Frame();
    // The queued load runs after the frame's updates (the persistent roots update last): the old
    // objects go, then the new ones wake.
    EXPECT_EQ(Take(), (Lines{"Doomed.Update", "Keeper.Update", "Kid.Update", "Doomed.OnDisable", "Doomed.OnDestroy",
                             "Fresh.Awake", "Fresh.OnEnable"}));
    // Looking up the full path also proves that Kid is still attached to Keeper.
    EXPECT_NE(GameObject::Find("Keeper/Kid"), nullptr);
    EXPECT_EQ(GameObject::Find("Doomed"), nullptr);
    EXPECT_NE(GameObject::Find("Fresh"), nullptr);

    // Fresh woke at the end of the previous frame, so its Start falls here. Keeper and Kid get no
    // second Start from having crossed the load.
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"Fresh.Start", "Fresh.Update", "Keeper.Update", "Kid.Update"}));
}

TEST_F(LifecycleTest, FindSkipsInactiveObjectsButFindChildDoesNot) {
    GameObject* root = GameObject::Create("Root");
    GameObject* a = GameObject::Create("A", root);
    GameObject* b = GameObject::Create("B", a);
    GameObject* hidden = GameObject::Create("Hidden", root);
    GameObject* inner = GameObject::Create("Inner", hidden);
    // Inner keeps its own active flag; it is its inactive parent that hides it from Find.
    hidden->SetActive(false);
    GameObject* kept = GameObject::Create("Kept");
    GameObject::DontDestroyOnLoad(kept);
    // An object at the root of a second, additively loaded scene.
    engine::Scene& second = Engine::Instance().AddScene("Other");
    GameObject* other = GameObject::Create("Elsewhere");
    // The result of RemoveRoot goes straight into AddRoot, so the object changes scene without
    // being destroyed and the pointer stays usable for the comparison below.
    second.AddRoot(Engine::Instance().activeScene().RemoveRoot(other));

    // A null expected value means that the query must find nothing.
    struct Case {
        const char* query;
        GameObject* expected;
    };
    const Case cases[] = {
        {"A", a},
        {"B", b},
        {"Root/A/B", b},
        {"/Root/A", a},
        {"Root", root},
        {"Kept", kept},
        {"Elsewhere", other},
        {"Hidden", nullptr},
        {"Inner", nullptr},
        {"Root/Hidden/Inner", nullptr},
        {"Root/Nope", nullptr},
        {"A/B", nullptr},  // a path starts at a root object
        {"", nullptr},
    };
    // A bare name matches at any depth, as "B" does below A, while a query with a slash is
    // followed from a root object, with or without a leading slash. So "Root/A/B" finds B but
    // "A/B" does not.
    for (const Case& c : cases) EXPECT_EQ(GameObject::Find(c.query), c.expected) << "'" << c.query << "'";

    // The path is relative to the object asked, and inactive objects count, so Hidden and Inner
    // are both found here. An empty path yields null, not the object itself.
    EXPECT_EQ(root->FindChild("Hidden"), hidden);
    EXPECT_EQ(root->FindChild("Hidden/Inner"), inner);
    EXPECT_EQ(root->FindChild("A/Nope"), nullptr);
    EXPECT_EQ(root->FindChild(""), nullptr);
}

TEST_F(LifecycleTest, AComponentAddedDuringUpdateStartsInTheNextFrame) {
    LifecycleRecorder* maker = Make("Maker");
    GameObject* later = GameObject::Create("Later");
    maker->onUpdate = [&](LifecycleRecorder& self) {
        if (!later->GetComponent<LifecycleRecorder>()) later->AddComponent<LifecycleRecorder>();
        // Clearing the hook limits it to one run, so the second frame shows plain updates.
        self.onUpdate = nullptr;
    };
    Take();
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"Maker.Start", "Maker.Update", "Later.Awake", "Later.OnEnable"}));
    Engine::Instance().Frame();
    // Every Start of a frame runs before its first Update.
    EXPECT_EQ(Take(), (Lines{"Later.Start", "Maker.Update", "Later.Update"}));
}

TEST_F(LifecycleTest, HandlersMayDestroyTheirSiblingsMidLoop) {
    LifecycleRecorder* first = Make("First");
    LifecycleRecorder* second = Make("Second");
    Make("Third");
    ObjectRef<GameObject> secondRef(second->gameObject());
    // First updates before Second, so Second is gone before its turn comes. The counts show that
    // the running loop drops it and still reaches Third exactly once.
    first->onUpdate = [&](LifecycleRecorder&) {
        if (secondRef) GameObject::Destroy(secondRef.Get(), DestroyMode::Immediate);
    };
    Engine::Instance().Frame();
    Lines trace = Take();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Second.Update"), 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Third.Update"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Second.OnDestroy"), 1);

    // While a parent is taken down, one child's OnDisable destroys the next child at once.
    LifecycleRecorder* parent = Make("Parent");
    LifecycleRecorder* left = Make("Left", parent->gameObject());
    Make("Right", parent->gameObject());
    // Right is looked up through the parent, which must still hold its children while they are
    // being disabled.
    left->onDisable = [](LifecycleRecorder& self) {
        if (GameObject* right = self.gameObject()->parent()->FindChild("Right"))
            GameObject::Destroy(right, DestroyMode::Immediate);
    };
    Take();
    // Right is disabled and destroyed entirely within Left's OnDisable. The outer teardown must
    // then pass over it, so neither of its handlers appears twice.
    GameObject::Destroy(parent->gameObject(), DestroyMode::Immediate);
    EXPECT_EQ(Take(), (Lines{"Parent.OnDisable", "Left.OnDisable", "Right.OnDisable", "Right.OnDestroy",
                             "Parent.OnDestroy", "Left.OnDestroy"}));
}

TEST_F(LifecycleTest, HandlersMayDestroyTheirOwnObjectOrAnAncestorWhileTheTreeIsTakenDown) {
    // OnDisable of a child destroys the child at once while its parent is being deactivated.
    LifecycleRecorder* parent = Make("Parent");
    LifecycleRecorder* quitter = Make("Quitter", parent->gameObject());
    Make("QuitterKid", quitter->gameObject());
    Make("Stayer", parent->gameObject());
    // Quitter is already being disabled when it destroys itself, so its OnDisable is not repeated.
    // QuitterKid is still enabled and gets its OnDisable from this nested destruction.
    quitter->onDisable = [](LifecycleRecorder& self) {
        GameObject::Destroy(self.gameObject(), DestroyMode::Immediate);
    };
    Take();
    parent->gameObject()->SetActive(false);
    EXPECT_EQ(Take(), (Lines{"Parent.OnDisable", "Quitter.OnDisable", "QuitterKid.OnDisable", "Quitter.OnDestroy",
                             "QuitterKid.OnDestroy", "Stayer.OnDisable"}));
    // Stayer alone is left; Quitter was detached even though the parent was walking its children.
    EXPECT_EQ(parent->gameObject()->childCount(), 1);

    // OnDestroy of a child destroys the root at once while the root is being destroyed.
    LifecycleRecorder* root = Make("Root");
    LifecycleRecorder* child = Make("Child", root->gameObject());
    Make("Grandchild", child->gameObject());
    // Parents get OnDestroy before their children, so Root's has already run when this asks for
    // Root's destruction again. The nested request must not restart the teardown, hence the counts
    // of one.
    child->onDestroy = [](LifecycleRecorder& self) {
        GameObject::Destroy(self.gameObject()->root(), DestroyMode::Immediate);
    };
    ObjectRef<GameObject> rootRef(root->gameObject());
    Take();
    GameObject::Destroy(root->gameObject(), DestroyMode::Immediate);
    EXPECT_FALSE(rootRef);
    Lines trace = Take();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Root.OnDestroy"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Child.OnDestroy"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Grandchild.OnDisable"), 1);
}

TEST_F(LifecycleTest, AnObjectThatDestroysItselfWhileWakingLeavesTheTreeIntact) {
    // The duplicate-singleton pattern: Awake finds it is not wanted and removes its own object.
    auto selfDestruct = [](LifecycleRecorder& self) {
        GameObject::Destroy(self.gameObject(), DestroyMode::Immediate);
    };

    // Through AddComponent: the hook must be set before Awake, so build under construction.
    GameObject* dup = GameObject::Create("Dup");
    // Between these two calls AddComponent does not run Awake, which leaves time to install the
    // hook.
    Engine::Instance().BeginConstruction();
    dup->AddComponent<LifecycleRecorder>()->onAwake = selfDestruct;
    // This second recorder and DupChild never wake, because the first Awake removes the whole
    // object. That is why the trace holds a single "Dup.Awake".
    dup->AddComponent<LifecycleRecorder>();
    Make("DupChild", dup);
    Engine::Instance().EndConstruction();
    ObjectRef<GameObject> dupRef(dup);
    // Starts the delayed waking. The object destroys itself between Awake and OnEnable, so it was
    // never enabled and no OnDisable precedes its OnDestroy.
    Engine::Instance().BringToLife(*dup);
    EXPECT_FALSE(dupRef);
    EXPECT_EQ(Take(), (Lines{"Dup.Awake", "Dup.OnDestroy"}));

    // Through activation of an ancestor: the siblings after the destroyed object still wake.
    GameObject* holder = GameObject::Create("Holder");
    // The inactive ancestor delays Awake here, as the construction bracket did above, so the hook
    // can be set on the component after it is added.
    holder->SetActive(false);
    GameObject* victim = GameObject::Create("Victim", holder);
    victim->AddComponent<LifecycleRecorder>()->onAwake = selfDestruct;
    Make("VictimChild", victim);
    Make("Sibling", holder);
    holder->SetActive(true);
    EXPECT_EQ(Take(), (Lines{"Victim.Awake", "Victim.OnDestroy", "Sibling.Awake", "Sibling.OnEnable"}));
    // Victim is gone from the child list and Sibling remains, which the following frame then
    // starts and updates normally.
    EXPECT_EQ(holder->childCount(), 1);
    Engine::Instance().Frame();
    EXPECT_EQ(Take(), (Lines{"Sibling.Start", "Sibling.Update"}));
}

} // namespace lifecycle_test
