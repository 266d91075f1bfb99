/*
 * Tests the helpers that sit on top of the engine's UI: callbacks for pointer events on one
 * object, queries for whether a pointer is over UI, setters for a single transform component, and
 * an event that carries an integer. The pointer tests send input through the EventSystem made in
 * SetUp and read what the callbacks recorded. The setter tests compare whole vectors, so a
 * component that should have stayed put is checked along with the one that was set. The event test
 * builds its page from JSON and then copies it, to see where the bound call ends up.
 */
#include "UITestSupport.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EventSystem.h"
#include "hub/ui/IPointerListener.h"
#include "hub/ui/InputUtil.h"
#include "hub/ui/IntEvent.h"
#include "hub/ui/TransformExtension.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::GameObject;
using engine::Vector2;
using engine::Vector3;
using hub::IPointerListener;

class PointerHelpersTest : public uitest::UIFixture {
protected:
    // The relay test also calls this by hand after TearDown, so it must be able to run several
    // times within one test.
    void SetUp() override {
        UIFixture::SetUp();
        hub::InputUtil::isOnUI = false;
        canvas = MakeCanvas();
        system = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    }
    void TearDown() override {
        // The flag is static and outlives the engine objects. Left true, it would make the UI
        // queries of a later test answer true whatever the pointer did.
        hub::InputUtil::isOnUI = false;
        UIFixture::TearDown();
    }
    GameObject* canvas = nullptr;
    engine::EventSystem* system = nullptr;
};

// Records "Event:Object@x,y" for every callback of every event of a listener.
void RecordAll(IPointerListener& listener, std::vector<std::string>& log) {
    // Builds one callback per event name. The name is kept as a bare pointer, which suits string
    // literals, and the log is held by reference, so it must outlive every dispatch to the
    // listener.
    auto note = [&log](const char* event) {
        return [&log, event](GameObject* go, engine::PointerEventData& data) {
            // Writes the x coordinate alone, cut to a whole number, so an enter at (50, 50) on
            // Button reads "enter:Button@50".
            log.push_back(std::string(event) + ":" + go->name() + "@" + std::to_string(static_cast<int>(data.position.x)));
        };
    };
    listener.OnClick.Add(note("click"));
    listener.OnDown.Add(note("down"));
    listener.OnEnter.Add(note("enter"));
    listener.OnExit.Add(note("exit"));
    listener.OnUp.Add(note("up"));
    listener.OnDragging.Add(note("drag"));
}

// Get works as find-or-add, so callers may use it repeatedly without keeping the pointer.
TEST_F(PointerHelpersTest, GetAddsOneListenerAndReturnsItAgain) {
    GameObject* button = MakeNode("Button", canvas, {0, 0, 100, 100});
    IPointerListener* first = IPointerListener::Get(button);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(IPointerListener::Get(button), first);
    // Equal pointers alone would not rule out a second, unused listener on the object; the count
    // does.
    EXPECT_EQ(button->GetComponents<IPointerListener>().size(), 1u);
    // A null object gives null back, so a caller with a doubtful object has to check the result
    // before adding callbacks.
    EXPECT_EQ(IPointerListener::Get(nullptr), nullptr);
}

// One row of the relay table: act sends the input, and heard is the exact log expected, in order.
struct RelayCase {
    const char* what;
    std::function<void(engine::EventSystem&)> act;
    std::vector<std::string> heard;
};

// The button covers 0 to 100 on both axes. Besides the order of events, the log shows that each
// callback gets the right object and the pointer's position at that moment.
TEST_F(PointerHelpersTest, EachPointerEventReachesItsCallbacksWithTheObjectAndRecord) {
    const RelayCase cases[] = {
        {"move in", [](engine::EventSystem& s) { s.PointerMove({50, 50}); }, {"enter:Button@50"}},
        {"move in and out",
         [](engine::EventSystem& s) {
             // The exit produced by the next move carries the new position, outside the button,
             // hence "exit:Button@500" and not 50.
             s.PointerMove({50, 50});
             s.PointerMove({500, 500});
         },
         {"enter:Button@50", "exit:Button@500"}},
        {"tap", [](engine::EventSystem& s) { s.ClickAt({20, 20}); },
         {"enter:Button@20", "down:Button@20", "up:Button@20", "click:Button@20"}},
        {"drag across",
         [](engine::EventSystem& s) {
             // No move comes first, so the press itself brings the enter. The next move goes 30
             // further, which is enough to start a drag, and each of the two moves then reports
             // one drag.
             s.PointerDown({10, 10});
             s.PointerMove({40, 10});
             s.PointerMove({60, 10});
         },
         {"enter:Button@10", "down:Button@10", "drag:Button@40", "drag:Button@60"}},
        {"a finger lifted", [](engine::EventSystem& s) { s.ClickAt({30, 30}, 0); },
         {"enter:Button@30", "down:Button@30", "up:Button@30", "click:Button@30", "exit:Button@30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a new canvas and event system. The tap leaves the pointer resting on the
        // button and the drag leaves it pressed; carried over, that state would change which enter
        // events the next case hears. The framework's own SetUp and TearDown still pair up around
        // these calls.
        TearDown();
        SetUp();
        GameObject* button = MakeNode("Button", canvas, {0, 0, 100, 100});
        std::vector<std::string> log;
        RecordAll(*IPointerListener::Get(button), log);
        c.act(*system);
        EXPECT_EQ(log, c.heard);
    }
}

// Covers the edges of a callback list: no callbacks, a null callback, and removal in the middle of
// a dispatch.
TEST_F(PointerHelpersTest, AnEventWithoutCallbacksDoesNothingAndRemovedCallbacksStop) {
    GameObject* button = MakeNode("Button", canvas, {0, 0, 100, 100});
    IPointerListener* listener = IPointerListener::Get(button);
    int downs = 0;
    listener->OnDown.Add([&downs](GameObject*, engine::PointerEventData&) { ++downs; });
    // A click with no click callbacks: the press still arrives, nothing else happens.
    EXPECT_TRUE(system->ClickAt({10, 10}));
    // The click counts as handled because the listener component is there, even though its OnClick
    // list is empty.
    EXPECT_EQ(downs, 1);
    // A null callback is not stored and gets id 0, the same value the ids below start from.
    EXPECT_EQ(listener->OnClick.Add(nullptr), 0u);
    EXPECT_TRUE(listener->OnClick.empty());

    // A callback removing itself (and another) during a dispatch: that dispatch still calls both.
    int first = 0, second = 0;
    // An id exists only once Add has returned, after its callback was built. Holding both in one
    // object captured by reference lets the callback read them when it runs; captured by value,
    // they would still be 0.
    struct {
        hub::PointerCallbacks::CallbackId a = 0, b = 0;
    } ids;
    // Runs first and removes the second callback before its turn. That one is still called, so a
    // dispatch works through the callbacks present when it began.
    ids.a = listener->OnUp.Add([&](GameObject*, engine::PointerEventData&) {
        ++first;
        listener->OnUp.Remove(ids.a);
        listener->OnUp.Remove(ids.b);
    });
    ids.b = listener->OnUp.Add([&](GameObject*, engine::PointerEventData&) { ++second; });
    system->ClickAt({10, 10});
    // By now both removals have taken effect, so this click leaves each count at 1.
    system->ClickAt({10, 10});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(listener->OnUp.count(), 0);
}

// Add and Remove must be callable from several threads at once. A lost update would show as a
// wrong final count.
TEST_F(PointerHelpersTest, CallbacksAddedAndRemovedFromManyThreadsAreNeverLost) {
    hub::PointerCallbacks callbacks;
    constexpr int kThreads = 6, kEach = 400;
    // Sized before the threads start, so the outer vector never moves. Each thread appends only to
    // its own entry, so the ids need no lock and the callback list is the one thing contended.
    std::vector<std::vector<hub::PointerCallbacks::CallbackId>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(callbacks.Add([](GameObject*, engine::PointerEventData&) {}));
        });
    // Every thread has to finish before the count is read, and before the second round reads the
    // ids.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(callbacks.count(), kThreads * kEach);

    // Half the threads remove what they added while the others add more.
    threads.clear();
    // Threads 0, 2 and 4 remove 3 x 400 = 1200 callbacks while 1, 3 and 5 add 1200, so the total
    // returns to 2400.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            if (t % 2 == 0)
                for (auto id : ids[t]) callbacks.Remove(id);
            else
                for (int i = 0; i < kEach; ++i) callbacks.Add([](GameObject*, engine::PointerEventData&) {});
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(callbacks.count(), kThreads * kEach);
}

// The steps build on each other: pointer positions and held fingers carry over from one check to
// the next.
TEST_F(PointerHelpersTest, CheckMouseOnUIFollowsTheMouseTheFingersAndTheOverride) {
    MakeNode("Panel", canvas, {0, 0, 200, 200});
    // No pointer event has been sent yet, so nothing counts as being over the panel.
    EXPECT_FALSE(hub::InputUtil::CheckMouseOnUI());
    system->PointerMove({100, 100});
    EXPECT_TRUE(hub::InputUtil::CheckMouseOnUI());
    system->PointerMove({600, 600});
    EXPECT_FALSE(hub::InputUtil::CheckMouseOnUI());

    // With a finger down the mouse no longer counts; any finger over the UI does.
    system->PointerDown({700, 700}, 0);
    EXPECT_FALSE(hub::InputUtil::CheckMouseOnUI());
    // The first finger is still down at (700, 700), off the panel; the second alone turns the
    // answer true.
    system->PointerDown({50, 50}, 1);
    EXPECT_TRUE(hub::InputUtil::CheckMouseOnUI());
    system->PointerUp({50, 50}, 1);
    // One finger remains down and it is off the panel, so lifting the other turns the answer back.
    EXPECT_FALSE(hub::InputUtil::CheckMouseOnUI());

    // Set while no pointer is over the panel, so the true that follows can come only from the
    // override.
    hub::InputUtil::isOnUI = true;
    EXPECT_TRUE(hub::InputUtil::CheckMouseOnUI());
}

TEST_F(PointerHelpersTest, TheOverrideAnswersTrueEvenWithNoUIAtAll) {
    // The fixture's canvas and system pointers date from before this reset and must not be used in
    // the rest of the test.
    engine::Engine::Reset(engine::ClockKind::Virtual);  // no canvas, no event system
    EXPECT_FALSE(hub::InputUtil::CheckMouseOnUI());
    EXPECT_FALSE(hub::InputUtil::IsPointerOverUIObject(nullptr, {0, 0}));
    hub::InputUtil::isOnUI = true;
    EXPECT_TRUE(hub::InputUtil::CheckMouseOnUI());
    // The override is answered ahead of the canvas check: the same null canvas gave false a moment
    // ago.
    EXPECT_TRUE(hub::InputUtil::IsPointerOverUIObject(nullptr, {0, 0}));
}

// Panel spans 0 to 200 on the first canvas and Far spans 500 to 600 on the other, so no point lies
// over both.
TEST_F(PointerHelpersTest, IsPointerOverUIObjectTestsOnlyTheGivenCanvas) {
    MakeNode("Panel", canvas, {0, 0, 200, 200});
    GameObject* other = MakeCanvas("Other");
    MakeNode("Far", other, {500, 500, 100, 100});
    auto* first = canvas->GetComponent<engine::Canvas>();
    EXPECT_TRUE(hub::InputUtil::IsPointerOverUIObject(first, {100, 100}));
    // This point is over Far, but Far belongs to the other canvas, which is not searched.
    EXPECT_FALSE(hub::InputUtil::IsPointerOverUIObject(first, {550, 550}));
    EXPECT_TRUE(hub::InputUtil::IsPointerOverUIObject(other->GetComponent<engine::Canvas>(), {550, 550}));
    // A null canvas does not mean all canvases: the point is over Panel and the answer is still
    // false.
    EXPECT_FALSE(hub::InputUtil::IsPointerOverUIObject(nullptr, {100, 100}));
    // No live event system: no UI input, so nothing is over it.
    system->SetEnabled(false);
    // Same canvas and point as the first check, which was true; the disabled system is the only
    // difference.
    EXPECT_FALSE(hub::InputUtil::IsPointerOverUIObject(first, {100, 100}));
}

// One row of the setter table: the call to make, and the local position and scale expected
// afterwards, from a start of (1, 2, 3) and (1, 1, 1).
struct SetterCase {
    const char* what;
    std::function<void(GameObject*)> set;
    Vector3 localPosition, localScale;
};

// The null row passes no object to the setter and expects the node to keep its starting values.
TEST_F(PointerHelpersTest, TransformSettersReplaceOneComponent) {
    const SetterCase cases[] = {
        {"local scale y", [](GameObject* t) { hub::TransformExtension::SetLocalScaleY(t, 2); }, {1, 2, 3}, {1, 2, 1}},
        {"local scale x", [](GameObject* t) { hub::TransformExtension::SetLocalScaleX(t, -1); }, {1, 2, 3}, {-1, 1, 1}},
        {"local scale z", [](GameObject* t) { hub::TransformExtension::SetLocalScaleZ(t, 0); }, {1, 2, 3}, {1, 1, 0}},
        {"local x", [](GameObject* t) { hub::TransformExtension::SetLocalPosX(t, 9); }, {9, 2, 3}, {1, 1, 1}},
        {"local y", [](GameObject* t) { hub::TransformExtension::SetLocalPosY(t, 9); }, {1, 9, 3}, {1, 1, 1}},
        {"local z", [](GameObject* t) { hub::TransformExtension::SetLocalPosZ(t, 9); }, {1, 2, 9}, {1, 1, 1}},
        // The parent sits at (10, 0, 0), scaled by 2: world x 30 is local x 10.
        {"world x", [](GameObject* t) { hub::TransformExtension::SetPosX(t, 30); }, {10, 2, 3}, {1, 1, 1}},
        {"world y", [](GameObject* t) { hub::TransformExtension::SetPosY(t, 10); }, {1, 5, 3}, {1, 1, 1}},
        {"world z", [](GameObject* t) { hub::TransformExtension::SetPosZ(t, 0); }, {1, 2, 0}, {1, 1, 1}},
        {"null", [](GameObject*) { hub::TransformExtension::SetPosX(nullptr, 1); }, {1, 2, 3}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GameObject* parent = GameObject::Create("Parent");
        // Offset and scale make world and local values differ, so a world setter that wrote
        // straight to the local position would be caught. World y 10 becomes local y (10 - 0) / 2
        // = 5.
        parent->localPosition = {10, 0, 0};
        parent->localScale = {2, 2, 2};
        GameObject* t = GameObject::Create("Node", parent);
        t->localPosition = {1, 2, 3};
        c.set(t);
        // Position and scale are both compared in every case, so a position setter that disturbed
        // the scale would fail too.
        EXPECT_EQ(t->localPosition, c.localPosition);
        EXPECT_EQ(t->localScale, c.localScale);
        GameObject::Destroy(parent, engine::DestroyMode::Immediate);
    }
}

// The node starts at position (10, 20) with size (30, 40). The calls build on one another, so each
// check also shows that the earlier value was kept.
TEST_F(PointerHelpersTest, RectangleSettersReplaceOneCoordinateOfAnchoredPositionOrSize) {
    auto* node = MakeNode("Node", canvas, {10, 20, 30, 40})->GetComponent<engine::RectTransform>();
    hub::TransformExtension::SetAnchoredPosX(node, 5);
    EXPECT_EQ(node->anchoredPosition(), (Vector2{5, 20}));
    hub::TransformExtension::SetAnchoredPosY(node, 6);
    EXPECT_EQ(node->anchoredPosition(), (Vector2{5, 6}));
    hub::TransformExtension::SetWidth(node, 70);
    EXPECT_EQ(node->sizeDelta(), (Vector2{70, 40}));
    hub::TransformExtension::SetHeight(node, 80);
    EXPECT_EQ(node->sizeDelta(), (Vector2{70, 80}));
    // A null node is accepted; there is nothing to compare, so returning normally is the whole
    // check.
    hub::TransformExtension::SetWidth(nullptr, 1);
}

// A more-games button's owner, bound to its IntEvent by a scene.
class ShownCounter : public engine::Component {
public:
    // Keeps every value in order of arrival, which shows both how often the method was called and
    // with what.
    std::vector<int32_t> shown;
    void OnShown(int32_t count) { shown.push_back(count); }
};
// Must match the "type" string in the JSON below, as must the owner's registration further down.
HUBKIT_REGISTER_COMPONENT(ShownCounter, "PointerHelpersTest.ShownCounter");
HUBKIT_REGISTER_ACTION(ShownCounter, OnShown);

// Gives the event a home in a scene. The event is a plain member, so the component has to pass
// loading and reference remapping on to it.
class IntEventOwner : public engine::Component {
public:
    hub::IntEvent onShown;
    // Without an "onShown" field the event is left as constructed, with no bound calls.
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override {
        if (fields.contains("onShown")) onShown.Deserialize(fields["onShown"], reader);
    }
    // Called with the map from old objects to new ones; passing it on is what lets a copied event
    // target the copy's own page.
    void RemapReferences(const engine::ReferenceMap& map) override { onShown.RemapReferences(map); }
};
HUBKIT_REGISTER_COMPONENT(IntEventOwner, "PointerHelpersTest.IntEventOwner");

// One Invoke reaches two kinds of receiver: the method bound by name in the JSON and the listener
// added in code.
TEST_F(PointerHelpersTest, AnIntEventHandsItsValueToBoundMethodsAndListeners) {
    GameObject* page = engine::SceneReader::BuildObject(nlohmann::json::parse(R"({"name": "Page", "components": [
        {"type": "PointerHelpersTest.ShownCounter"},
        {"type": "PointerHelpersTest.IntEventOwner",
         "fields": {"onShown": [{"target": {"ref": ""}, "method": "OnShown"}]}}]})"),
                                                        nullptr, nullptr);
    auto* owner = page->GetComponent<IntEventOwner>();
    int32_t heard = 0;
    owner->onShown.AddListener([&heard](int32_t value) { heard = value; });
    owner->onShown.Invoke(3);
    owner->onShown.Invoke(-4);
    // Both values arrive once each and in order, with the sign of the negative one kept.
    EXPECT_EQ(page->GetComponent<ShownCounter>()->shown, (std::vector<int32_t>{3, -4}));
    EXPECT_EQ(heard, -4);
    // A copy keeps the bound call, pointed at the copy.
    GameObject* copy = GameObject::Instantiate(*page);
    copy->GetComponent<IntEventOwner>()->onShown.Invoke(8);
    // The copy's counter starts with the values the page had already recorded, 3 and -4, and then
    // gets its own 8.
    EXPECT_EQ(copy->GetComponent<ShownCounter>()->shown, (std::vector<int32_t>{3, -4, 8}));
    // The page's counter stays at two entries, so the copy's call did not reach the original.
    EXPECT_EQ(page->GetComponent<ShownCounter>()->shown.size(), 2u);
}

} // namespace
