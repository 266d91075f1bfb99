/*
 * Checks how the engine's frame loop holds up when handlers, callbacks and listeners throw,
 * destroy things or change the object tree while it runs. Probe components write each handler call
 * to one shared trace, and the tests compare that trace, or counts taken from it, with the order
 * they expect; errors are checked through the captured log. Objects made first update first, so a
 * test places the component that causes trouble ahead of those that must be unaffected. Waking
 * already writes to the trace, so several tests empty it just before the frames they look at.
 */
#include "engine/anim/Timer.h"
#include "engine/anim/Tween.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"
#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using engine::DestroyMode;
using engine::Engine;
using engine::GameObject;
using engine::LogType;
using engine::ObjectRef;
using Lines = std::vector<std::string>;

// One list for all probes, so that it shows the order of calls across objects. It outlives a test
// and has to be cleared between them.
Lines& Trace() {
    static Lines trace;
    return trace;
}

int Count(const Lines& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Records every handler as "Object.Handler". It throws the first time `throwIn` runs, and
// `onUpdate` lets a test act from inside the Update loop.
class FrameProbe : public engine::Component {
public:
    std::string throwIn;
    std::function<void(FrameProbe&)> onUpdate;

    void Awake() override { Run("Awake"); }
    void OnEnable() override { Run("OnEnable"); }
    void Start() override { Run("Start"); }
    void Update() override {
        // Recorded before the hook runs, so an Update whose hook throws still appears in the
        // trace. A throw set through throwIn skips the hook for that call.
        Run("Update");
        if (onUpdate) onUpdate(*this);
    }
    void FixedUpdate() override { Run("FixedUpdate"); }
    void LateUpdate() override { Run("LateUpdate"); }
    void OnDisable() override { Run("OnDisable"); }
    void OnDestroy() override { Run("OnDestroy"); }

private:
    void Run(const std::string& handler) {
        Trace().push_back(gameObject()->name() + "." + handler);
        if (throwIn != handler) return;
        // Cleared before the throw, so that a later call of the same handler passes. A count above
        // 1 in the trace then means that the handler was called again, not that it failed again.
        throwIn.clear();
        throw std::runtime_error("boom");
    }
};
// The name is what the scene JSON below uses to create a probe.
HUBKIT_REGISTER_COMPONENT(FrameProbe, "FrameProbe");

class FrameLoopTest : public scenetest::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        Trace().clear();
    }

    // On an active object Awake and OnEnable have run by the time this returns, so throwIn or
    // onUpdate set on the result affects only later handlers.
    static FrameProbe* Make(const std::string& name, GameObject* parent = nullptr) {
        return GameObject::Create(name, parent)->AddComponent<FrameProbe>();
    }
    // Leaves the trace empty, so each call gives only what was recorded since the last one.
    static Lines Take() { return std::exchange(Trace(), {}); }
};

TEST_F(FrameLoopTest, AHandlerThatThrowsIsLoggedAndEveryOtherComponentRunsOn) {
    const char* handlers[] = {"Awake", "OnEnable", "Start", "Update", "FixedUpdate", "LateUpdate", "OnDisable", "OnDestroy"};
    for (const char* handler : handlers) {
        SCOPED_TRACE(handler);
        // A new engine for each handler, so that the frame and tick counts below start from zero
        // each time.
        Engine::Reset(engine::ClockKind::Virtual);
        Trace().clear();
        log.Clear();

        Make("Before");
        // Switched on only once it knows where to throw, so that Awake and OnEnable can too.
        GameObject* faulty = GameObject::Create("Faulty");
        faulty->SetActive(false);
        faulty->AddComponent<FrameProbe>()->throwIn = handler;
        faulty->SetActive(true);
        Make("After");
        ObjectRef<GameObject> faultyRef(faulty);

        // Four frames at 60 Hz see three fixed ticks (in frames 2 to 4); the faulty object is
        // destroyed at the end of frame 3.
        EXPECT_NO_THROW(Engine::Instance().RunFrames(2));
        // A deferred destroy: the object still gets its handlers in frame 3 and goes at that
        // frame's end.
        GameObject::Destroy(faulty);
        EXPECT_NO_THROW(Engine::Instance().RunFrames(2));

        // The whole list is compared, so a second report or an exception from another component
        // fails too.
        EXPECT_EQ(log.Lines(LogType::Exception), Lines{std::string(handler) + " of \"Faulty\" (FrameProbe) threw: boom"});
        // The object must go even when its own OnDisable or OnDestroy is what threw.
        EXPECT_FALSE(faultyRef);
        Lines trace = Take();
        for (const char* other : {"Before", "After"}) {
            EXPECT_EQ(Count(trace, std::string(other) + ".Start"), 1) << other;
            EXPECT_EQ(Count(trace, std::string(other) + ".Update"), 4) << other;
            EXPECT_EQ(Count(trace, std::string(other) + ".FixedUpdate"), 3) << other;
            EXPECT_EQ(Count(trace, std::string(other) + ".LateUpdate"), 4) << other;
        }
        // The faulty component itself: whatever threw ran once, Start was not tried again, and
        // its other handlers went on until it was destroyed.
        const std::pair<const char*, int> faultyRuns[] = {{"Awake", 1}, {"OnEnable", 1}, {"Start", 1},
                                                          {"Update", 3}, {"FixedUpdate", 2}, {"LateUpdate", 3},
                                                          {"OnDisable", 1}, {"OnDestroy", 1}};
        // Update and LateUpdate ran in frames 1 to 3, FixedUpdate in frames 2 and 3 only, as frame
        // 1 has no tick. The throwing call is included in these counts.
        for (auto [name, times] : faultyRuns) EXPECT_EQ(Count(trace, std::string("Faulty.") + name), times) << name;
    }
}

TEST_F(FrameLoopTest, AHandlerThatDestroysItsOwnObjectAndThenThrowsIsStillReported) {
    FrameProbe* quitter = Make("Quitter");
    Make("Next");
    quitter->onUpdate = [](FrameProbe& self) {
        GameObject::Destroy(self.gameObject(), DestroyMode::Immediate);
        throw std::runtime_error("after the fact");
    };
    EXPECT_NO_THROW(Engine::Instance().Frame());
    // The component is gone when the exception reaches the engine, so the message names neither
    // the object nor the type, unlike the usual one.
    EXPECT_EQ(log.Lines(LogType::Exception), Lines{"Update of a component that it destroyed threw: after the fact"});
    EXPECT_EQ(Count(Take(), "Next.Update"), 1);
}

TEST_F(FrameLoopTest, AFailingEndOfFrameActionOrSceneListenerDoesNotStopTheOthers) {
    Make("Steady");
    bool secondActionRan = false;
    // Queued ahead of the working action, so that the flag shows the queue carrying on after the
    // throw.
    Engine::Instance().AtEndOfFrame([] { throw std::runtime_error("action boom"); });
    Engine::Instance().AtEndOfFrame([&] { secondActionRan = true; });
    EXPECT_NO_THROW(Engine::Instance().Frame());
    EXPECT_TRUE(secondActionRan);
    EXPECT_EQ(log.Lines(LogType::Exception), Lines{"an end-of-frame action threw: action boom"});

    // The exact comparison further down must see only the listener's exception.
    log.Clear();
    engine::SceneManager::RegisterScene(
        "Next", {nlohmann::json::parse(R"({"objects": [{"name": "Fresh", "components": [{"type": "FrameProbe"}]}]})"),
                 nullptr});
    std::vector<std::string> heard;
    engine::SceneManager::AddSceneLoadedListener([](engine::Scene&, engine::LoadSceneMode) {
        throw std::runtime_error("listener boom");
    });
    engine::SceneManager::AddSceneLoadedListener(
        [&](engine::Scene& scene, engine::LoadSceneMode) { heard.push_back(scene.name()); });
    // This only queues the load. It is carried out within the next Frame, after the updates, and
    // the listeners are called there.
    engine::SceneManager::LoadScene("Next");
    EXPECT_NO_THROW(Engine::Instance().Frame());
    EXPECT_EQ(heard, Lines{"Next"});
    EXPECT_EQ(log.Lines(LogType::Exception), Lines{"a scene-loaded listener for \"Next\" threw: listener boom"});
    // Drops the load frame, in which Steady still updated and Fresh woke.
    Take();
    Engine::Instance().Frame();
    // Steady went with the old scene, and Fresh starts normally although a listener threw during
    // its load.
    EXPECT_EQ(Take(), (Lines{"Fresh.Start", "Fresh.Update", "Fresh.LateUpdate"}));
}

// Tweens and timers run callbacks of outside code too (a module's fades, its countdowns): a
// throwing one ends only itself.
TEST_F(FrameLoopTest, AThrowingTweenOrTimerCallbackEndsOnlyItself) {
    float a = 0, b = 0;
    engine::Tweens::To([&] { return a; }, [&](float v) { a = v; }, 1, 0.05f).OnComplete([] {
        throw std::runtime_error("tween boom");
    });
    engine::Tweens::To([&] { return b; }, [&](float v) { b = v; }, 1, 0.05f);
    int fired = 0;
    engine::Timer failing(10), steady(10);
    failing.Elapsed = [] { throw std::runtime_error("timer boom"); };
    steady.Elapsed = [&] { ++fired; };
    failing.Start();
    steady.Start();
    // Ten frames at 60 Hz are about 0.167 s, well past the 0.05 s of the tweens.
    EXPECT_NO_THROW(Engine::Instance().RunFrames(10));
    // The end value was set before the completion callback threw.
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_EQ(fired, 1);
    // The order counts as well: the timer goes off before the tween ends.
    EXPECT_EQ(log.Lines(LogType::Exception), (Lines{"a timer's handler threw: timer boom", "a tween's callback threw: tween boom"}));
}

// One handler of the Update loop changes another component later in the tree; what that
// component gets in the rest of the frame and in the next one.
TEST_F(FrameLoopTest, ChangesMadeDuringTheUpdateLoopShowWhereTheyShould) {
    // `change` is run once, from Changer's Update. `frame` is the trace of that same frame and
    // `next` that of the one after.
    struct Case {
        const char* name;
        bool targetStartsDisabled;
        std::function<void(FrameProbe& target, GameObject& holder, GameObject& shelf)> change;
        Lines frame, next;
    };
    // The following frame when Target no longer takes part.
    const Lines quiet = {"Changer.Update", "Changer.LateUpdate"};
    // Changer updates before Target, so Target has not had its Update when the change lands.
    // Whatever switches it off or destroys it at once therefore costs it that Update, while a
    // deferred destroy lets it finish the frame. A move to the front leaves the running Update
    // pass as it was but already shows in the LateUpdate pass. A component enabled before its
    // Start, or newly added, gets no Update or LateUpdate until the next frame, where its Start
    // comes ahead of all Updates.
    const Case cases[] = {
        {"disabling the component", false, [](FrameProbe& t, GameObject&, GameObject&) { t.SetEnabled(false); },
         {"Changer.Update", "Target.OnDisable", "Changer.LateUpdate"}, quiet},
        {"deactivating its object", false,
         [](FrameProbe& t, GameObject&, GameObject&) { t.gameObject()->SetActive(false); },
         {"Changer.Update", "Target.OnDisable", "Changer.LateUpdate"}, quiet},
        {"deactivating its parent", false, [](FrameProbe&, GameObject& h, GameObject&) { h.SetActive(false); },
         {"Changer.Update", "Target.OnDisable", "Changer.LateUpdate"}, quiet},
        {"moving it under an inactive object", false,
         [](FrameProbe& t, GameObject&, GameObject& s) { t.gameObject()->SetParent(&s); },
         {"Changer.Update", "Target.OnDisable", "Changer.LateUpdate"}, quiet},
        {"destroying it at once", false,
         [](FrameProbe& t, GameObject&, GameObject&) { GameObject::Destroy(t.gameObject(), DestroyMode::Immediate); },
         {"Changer.Update", "Target.OnDisable", "Target.OnDestroy", "Changer.LateUpdate"}, quiet},
        {"destroying it at the end of the frame", false,
         [](FrameProbe& t, GameObject&, GameObject&) { GameObject::Destroy(t.gameObject()); },
         {"Changer.Update", "Target.Update", "Changer.LateUpdate", "Target.LateUpdate", "Target.OnDisable",
          "Target.OnDestroy"},
         quiet},
        {"moving its parent to the front", false, [](FrameProbe&, GameObject& h, GameObject&) { h.SetAsFirstSibling(); },
         {"Changer.Update", "Target.Update", "Target.LateUpdate", "Changer.LateUpdate"},
         {"Target.Update", "Changer.Update", "Target.LateUpdate", "Changer.LateUpdate"}},
        {"enabling it for the first time", true, [](FrameProbe& t, GameObject&, GameObject&) { t.SetEnabled(true); },
         {"Changer.Update", "Target.OnEnable", "Changer.LateUpdate"},
         {"Target.Start", "Changer.Update", "Target.Update", "Changer.LateUpdate", "Target.LateUpdate"}},
        {"adding a component to its parent", false,
         [](FrameProbe&, GameObject& h, GameObject&) { h.AddComponent<FrameProbe>(); },
         {"Changer.Update", "Holder.Awake", "Holder.OnEnable", "Target.Update", "Changer.LateUpdate",
          "Target.LateUpdate"},
         {"Holder.Start", "Changer.Update", "Holder.Update", "Target.Update", "Changer.LateUpdate", "Holder.LateUpdate",
          "Target.LateUpdate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::Reset(engine::ClockKind::Virtual);
        Engine::Instance().timeState().fixedDeltaTime = 1e6;  // no fixed ticks in these frames
        // Creation order sets the update order: Changer, then Holder with Target below it, then
        // Shelf.
        FrameProbe* changer = Make("Changer");
        GameObject* holder = GameObject::Create("Holder");
        FrameProbe* target = Make("Target", holder);
        GameObject* shelf = GameObject::Create("Shelf");
        shelf->SetActive(false);
        // Make has already woken and enabled Target, so this disables it before its first frame.
        // Its Start is still owed when the change enables it again.
        if (c.targetStartsDisabled) target->SetEnabled(false);
        // Gets the pending Starts out of the way, so that the expected traces hold only what the
        // change causes.
        Engine::Instance().Frame();
        Take();

        // The hook stays in place for the second frame, where it must not act again: Target may be
        // destroyed by then, or Holder would gain yet another component. exchange gives false the
        // first time and true from then on.
        changer->onUpdate = [&, done = false](FrameProbe&) mutable {
            if (std::exchange(done, true)) return;
            c.change(*target, *holder, *shelf);
        };
        Engine::Instance().Frame();
        EXPECT_EQ(Take(), c.frame);
        Engine::Instance().Frame();
        EXPECT_EQ(Take(), c.next);
    }
}

// Components that declare only some of the frame handlers, reached in every way a component
// can be made, each get the ones they declare.
class LateOnly : public engine::Component {
public:
    void LateUpdate() override { ++late; }
    int late = 0;
};
HUBKIT_REGISTER_COMPONENT(LateOnly, "LateOnly");

// Declares no handler itself, so its LateUpdate is reached by inheritance alone.
class LateOnlyLeaf : public LateOnly {};

class PrivateUpdate : public engine::Component {
public:
    int updates = 0;

private:
    // Being private does not keep the engine from calling it: access is checked against the class
    // the call is made through, not against the override.
    void Update() override { ++updates; }
};

TEST_F(FrameLoopTest, EveryDeclaredFrameHandlerRunsHoweverTheComponentWasMade) {
    auto* added = GameObject::Create("Added")->AddComponent<LateOnly>();
    // Creation by name returns the base type, hence the cast; it relies on the registration above.
    auto* byName = static_cast<LateOnly*>(GameObject::Create("ByName")->AddComponent("LateOnly"));
    LateOnly* leaf = GameObject::Create("Leaf")->AddComponent<LateOnlyLeaf>();
    GameObject* plain = GameObject::Create("Plain");
    plain->AddComponentInstance(std::make_unique<LateOnly>());
    auto* handed = plain->GetComponent<LateOnly>();
    // Copied before any frame has run, while `late` is still 0, so 3 is the right total whether or
    // not the field is copied.
    auto* copy = GameObject::Instantiate(*added->gameObject())->GetComponent<LateOnly>();
    auto* hidden = GameObject::Create("Hidden")->AddComponent<PrivateUpdate>();

    Engine::Instance().RunFrames(3);
    for (LateOnly* component : {added, byName, leaf, handed, copy})
        EXPECT_EQ(component->late, 3) << component->gameObject()->name();
    EXPECT_EQ(hidden->updates, 3);
}

TEST_F(FrameLoopTest, AFrameAskedForFromInsideAHandlerIsRefused) {
    FrameProbe* impatient = Make("Impatient");
    Make("Other");
    // The flag is set before the inner call. If that frame did run, its Update would not ask for
    // yet another one without end.
    impatient->onUpdate = [done = false](FrameProbe&) mutable {
        if (!std::exchange(done, true)) Engine::Instance().Frame();
    };
    Take();
    Engine::Instance().Frame();
    // A nested frame would show up here as extra Update and LateUpdate lines.
    EXPECT_EQ(Take(), (Lines{"Impatient.Start", "Other.Start", "Impatient.Update", "Other.Update",
                             "Impatient.LateUpdate", "Other.LateUpdate"}));
    EXPECT_EQ(log.Count(LogType::Error, {"Engine::Frame", "ignored"}), 1);
    // The refused call is not counted as a frame.
    EXPECT_EQ(Engine::Instance().timeState().frameCount, 1u);
}

} // namespace
