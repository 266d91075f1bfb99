/*
 * Drives the UI event system with synthetic pointer input and checks which objects a point hits
 * and which handlers then hear the press, release, click, enter, exit or drag. SetUp builds a
 * canvas and an EventSystem; a test adds rectangles under the canvas, calls the system directly,
 * and reads the outcome from click counters or from string logs that probe components append to.
 * Those counters and logs are locals of the test, so they have to stay alive while events are
 * sent. The last test builds its page from JSON instead, which depends on the component and its
 * method being registered by name beforehand.
 */
#include "UITestSupport.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Button.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/UIRaycaster.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using engine::GameObject;
using engine::Vector2;

// Writes every pointer event it gets, as "Name:event", into a shared log.
class PointerProbe : public engine::Component,
                     public engine::IPointerDownHandler,
                     public engine::IPointerUpHandler,
                     public engine::IPointerClickHandler,
                     public engine::IPointerEnterHandler,
                     public engine::IPointerExitHandler,
                     public engine::IBeginDragHandler,
                     public engine::IDragHandler,
                     public engine::IEndDragHandler {
public:
    // Borrowed from the test, which sets it after adding the component. While it is null, Note
    // drops the event.
    std::vector<std::string>* log = nullptr;
    // The object's name goes first so that several probes can share one log and the order between
    // objects stays visible, as in "A:exit" followed by "B:enter".
    void Note(const char* what) {
        if (log) log->push_back(gameObject()->name() + ":" + what);
    }
    void OnPointerDown(engine::PointerEventData&) override { Note("down"); }
    void OnPointerUp(engine::PointerEventData&) override { Note("up"); }
    void OnPointerClick(engine::PointerEventData&) override { Note("click"); }
    void OnPointerEnter(engine::PointerEventData&) override { Note("enter"); }
    void OnPointerExit(engine::PointerEventData&) override { Note("exit"); }
    void OnBeginDrag(engine::PointerEventData&) override { Note("begindrag"); }
    void OnDrag(engine::PointerEventData&) override { Note("drag"); }
    void OnEndDrag(engine::PointerEventData&) override { Note("enddrag"); }
};

// Only drags: a scrolling list's view.
class DragProbe : public engine::Component,
                  public engine::IBeginDragHandler,
                  public engine::IDragHandler,
                  public engine::IEndDragHandler {
public:
    // Must be set before the first drag arrives, because the handlers write through it directly.
    std::vector<std::string>* log = nullptr;
    // Holds the movement of the latest drag event; each OnDrag overwrites it, so nothing is summed
    // over the gesture.
    Vector2 lastDelta;
    void OnBeginDrag(engine::PointerEventData&) override { log->push_back("begindrag"); }
    void OnDrag(engine::PointerEventData& data) override {
        lastDelta = data.delta;
        log->push_back("drag");
    }
    void OnEndDrag(engine::PointerEventData&) override { log->push_back("enddrag"); }
};

// A page controller whose method a scene binds to a button by name.
class PlayPage : public engine::Component {
public:
    // Static, so one counter covers calls on the original page and on its copy. It also survives
    // from test to test, so a test has to reset it before counting.
    static int played;
    void OnClickPlay() { ++played; }
};
int PlayPage::played = 0;
// The string is the key that the "type" entry in the JSON description uses to create this
// component; the two must stay equal.
HUBKIT_REGISTER_COMPONENT(PlayPage, "EventSystemTest.PlayPage");
// Makes the method reachable by its name, which is how the button's "onClick" entry in the JSON
// refers to it.
HUBKIT_REGISTER_ACTION(PlayPage, OnClickPlay);

// Keeps plain pointers to the objects built in SetUp and deletes none of them itself.
class EventSystemTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        canvas = MakeCanvas();
        systemObject = GameObject::Create("EventSystem");
        system = systemObject->AddComponent<engine::EventSystem>();
    }

    // Keeps the order RaycastAll gives, so a comparison checks the stacking as well as the set of
    // objects. A point over nothing gives an empty list.
    std::vector<std::string> HitNames(Vector2 point) {
        std::vector<std::string> names;
        for (auto& hit : system->RaycastAll(point)) names.push_back(hit.object()->name());
        return names;
    }

    // The listener captures the counter's address, not its value, so the counter must outlive any
    // click sent to this button.
    engine::Button* MakeButton(const std::string& name, engine::Rect area, int* clicks) {
        GameObject* object = MakeNode(name, canvas, area);
        auto* button = object->AddComponent<engine::Button>();
        button->onClick.AddListener([clicks] { ++*clicks; });
        return button;
    }

    GameObject* canvas = nullptr;
    GameObject* systemObject = nullptr;
    engine::EventSystem* system = nullptr;
};

// Rectangles are x, y, width, height, measured from the parent. Back spans 0 to 500, BackChild 100
// to 200 and Front 50 to 150 on both axes, so (120, 120) lies in all three.
TEST_F(EventSystemTest, HitsComeTopmostFirstInDrawingOrder) {
    GameObject* back = MakeNode("Back", canvas, {0, 0, 500, 500});
    MakeNode("BackChild", back, {100, 100, 100, 100});
    MakeNode("Front", canvas, {50, 50, 100, 100});
    // Later siblings are drawn over earlier ones and children over their parents.
    EXPECT_EQ(HitNames({120, 120}), (std::vector<std::string>{"Front", "BackChild", "Back"}));
    // Past the far edges of BackChild (200) and Front (150), which leaves Back alone.
    EXPECT_EQ(HitNames({300, 300}), (std::vector<std::string>{"Back"}));
    EXPECT_TRUE(HitNames({700, 700}).empty());
    // Edges count as inside.
    EXPECT_EQ(HitNames({500, 500}), (std::vector<std::string>{"Back"}));

    // A canvas with a higher sorting order covers one that comes later in the scene.
    GameObject* overlay = MakeCanvas("Overlay");
    // Set on the new canvas alone, so the two canvases differ in sorting order and the order of
    // the scene no longer decides.
    overlay->GetComponent<engine::Canvas>()->sortingOrder = 5;
    MakeNode("Popup", overlay, {0, 0, 1000, 800});
    // Moves the overlay ahead of the first canvas, where scene order alone would put it
    // underneath. Its place on top can then come from nothing but the sorting order.
    overlay->SetSiblingIndex(0);
    EXPECT_EQ(HitNames({120, 120}).front(), "Popup");
    // Casting against one canvas ignores the popup on the other one: Front, BackChild and Back
    // still make three.
    EXPECT_EQ(engine::UIRaycaster::Raycast(*canvas->GetComponent<engine::Canvas>(), {120, 120}).size(), 3u);
}

// One row of the filter table: setup changes the group or the item before the ray is cast, and hit
// says whether the ray should then find anything.
struct FilterCase {
    const char* what;
    std::function<void(GameObject* group, GameObject* item)> setup;
    bool hit;
};

// Each case starts from the same group and item and changes one condition, apart from the two that
// combine settings to show which one wins.
TEST_F(EventSystemTest, OnlyLiveRaycastTargetsThatNoGroupLetsThroughAreHit) {
    const FilterCase cases[] = {
        {"plain", [](GameObject*, GameObject*) {}, true},
        {"not a raycast target",
         [](GameObject*, GameObject* item) { item->GetComponent<engine::Image>()->raycastTarget = false; }, false},
        {"inactive object", [](GameObject*, GameObject* item) { item->SetActive(false); }, false},
        {"inactive parent", [](GameObject* group, GameObject*) { group->SetActive(false); }, false},
        {"disabled graphic", [](GameObject*, GameObject* item) { item->GetComponent<engine::Image>()->SetEnabled(false); },
         false},
        {"group above lets rays through",
         [](GameObject* group, GameObject*) { group->AddComponent<engine::CanvasGroup>()->blocksRaycasts = false; },
         false},
        {"invisible group still blocks",
         [](GameObject* group, GameObject*) { group->AddComponent<engine::CanvasGroup>()->alpha = 0; }, true},
        {"disabled group counts for nothing",
         [](GameObject* group, GameObject*) {
             // On its own, blocksRaycasts = false would make the item miss, as in an earlier case.
             // The hit expected here therefore proves that a disabled group is skipped.
             auto* g = group->AddComponent<engine::CanvasGroup>();
             g->blocksRaycasts = false;
             g->SetEnabled(false);
         },
         true},
        {"inner group that ignores its parents",
         [](GameObject* group, GameObject* item) {
             // The outer group alone would let the ray through. The inner one blocks by default
             // and cuts off the search upwards, so the outer setting never reaches the item.
             group->AddComponent<engine::CanvasGroup>()->blocksRaycasts = false;
             item->AddComponent<engine::CanvasGroup>()->ignoreParentGroups = true;
         },
         true},
        {"zero size",
         [](GameObject*, GameObject* item) { item->GetComponent<engine::RectTransform>()->SetSizeDelta({0, 100}); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The final false keeps the group from being a target itself. Its area covers the tested
        // point, so otherwise the cases that expect a miss would hit the group.
        GameObject* group = MakeNode("Group", canvas, {0, 0, 1000, 800}, false);
        GameObject* item = MakeNode("Item", group, {100, 100, 100, 100});
        c.setup(group, item);
        // The item spans 100 to 200 on both axes, so this is its centre.
        EXPECT_EQ(!HitNames({150, 150}).empty(), c.hit);
        // Has to happen before the next round: an item left over from this case could be hit and
        // hide a miss in the following one.
        GameObject::Destroy(group, engine::DestroyMode::Immediate);
    }
}

// Covers the full click path, then the two halves of a click that must not count: a press without
// its release on the button, and a release without its press.
TEST_F(EventSystemTest, ButtonClickReachesOnClickThroughItsChildGraphic) {
    int clicks = 0;
    engine::Button* button = MakeButton("Play", {100, 100, 200, 100}, &clicks);
    // Its offset is from the button's corner at (100, 100), so it spans 110 to 160 and lies under
    // both (150, 150) and (120, 120).
    GameObject* label = MakeNode("Label", button->gameObject(), {10, 10, 50, 50});

    EXPECT_TRUE(system->ClickAt({150, 150}));
    EXPECT_EQ(clicks, 1);
    // The label is hit first; the click goes up to the nearest click handler.
    EXPECT_TRUE(system->ClickAt({120, 120}));
    EXPECT_EQ(clicks, 2);
    // Names the object to click instead of a point.
    EXPECT_TRUE(system->Click(button->gameObject()));
    EXPECT_EQ(clicks, 3);
    (void)label;

    // Pressed on the button and released elsewhere: no click.
    EXPECT_TRUE(system->PointerDown({150, 150}));
    // The pressed state begins with the press, before it is known whether a click will follow.
    EXPECT_TRUE(button->isPressed());
    // The point is outside the button, which spans 100 to 300 across and 100 to 200 the other way.
    // The release still clears the pressed state, though it yields no click.
    EXPECT_FALSE(system->PointerUp({600, 600}));
    EXPECT_FALSE(button->isPressed());
    // Pressed elsewhere and released on it: no click either.
    system->PointerDown({600, 600});
    EXPECT_FALSE(system->PointerUp({150, 150}));
    // Still the total from the three complete clicks above; neither half gesture added to it.
    EXPECT_EQ(clicks, 3);
}

// Switches off the button and the group in turn, never both together, so each is shown to be
// enough to stop the click.
TEST_F(EventSystemTest, ButtonIgnoresClicksWhileItOrAGroupAboveIsNotInteractable) {
    int clicks = 0;
    GameObject* panel = MakeNode("Panel", canvas, {0, 0, 1000, 800}, false);
    GameObject* object = MakeNode("Play", panel, {100, 100, 200, 100});
    auto* button = object->AddComponent<engine::Button>();
    button->onClick.AddListener([&clicks] { ++clicks; });

    // The flag is read when the click arrives, so changing it between clicks takes effect without
    // rebuilding the button.
    button->interactable = false;
    system->ClickAt({150, 150});
    EXPECT_EQ(clicks, 0);
    button->interactable = true;
    // The button's own flag is true again by now, so the group on the parent is the sole reason
    // the next click is ignored.
    auto* group = panel->AddComponent<engine::CanvasGroup>();
    group->interactable = false;
    system->ClickAt({150, 150});
    EXPECT_EQ(clicks, 0);
    group->interactable = true;
    system->ClickAt({150, 150});
    EXPECT_EQ(clicks, 1);
}

// Checks both ways of reaching the system: through current() and through a pointer a caller
// already holds.
TEST_F(EventSystemTest, InactiveEventSystemDispatchesNothingUntilReactivated) {
    int clicks = 0;
    MakeButton("Play", {100, 100, 200, 100}, &clicks);
    EXPECT_EQ(engine::EventSystem::current(), system);

    GameObject::Find("EventSystem")->SetActive(false);
    EXPECT_EQ(engine::EventSystem::current(), nullptr);
    // Called on the held pointer, past current(), so the refusal has to come from the system
    // itself.
    EXPECT_FALSE(system->ClickAt({150, 150}));
    EXPECT_EQ(clicks, 0);

    systemObject->SetActive(true);
    EXPECT_EQ(engine::EventSystem::current(), system);
    // The button and its listener were left alone meanwhile, so turning the system back on is
    // enough.
    EXPECT_TRUE(system->ClickAt({150, 150}));
    EXPECT_EQ(clicks, 1);
}

// Clicking an object by reference still respects what is drawn over it, so a test cannot press a
// button that a user could not reach.
TEST_F(EventSystemTest, CoveredButtonIsNotClickedThroughWhatCoversIt) {
    int clicks = 0;
    engine::Button* button = MakeButton("Play", {100, 100, 200, 100}, &clicks);
    GameObject* cover = MakeNode("Popup", canvas, {0, 0, 1000, 800});
    // Popup is a later sibling and covers the whole button. Since it is no child of the button,
    // the click cannot climb from it to the button's handler either.
    EXPECT_FALSE(system->Click(button->gameObject()));
    EXPECT_EQ(clicks, 0);
    // A popup that lets rays through does not cover anything.
    cover->AddComponent<engine::CanvasGroup>()->blocksRaycasts = false;
    EXPECT_TRUE(system->Click(button->gameObject()));
    EXPECT_EQ(clicks, 1);
}

// A spans 0 to 200 across and B 400 to 600, with empty space between and beyond. Both write to one
// log, so leaving A is seen to come before entering B.
TEST_F(EventSystemTest, PointerEventsArriveInOrderWithEnterAndExit) {
    std::vector<std::string> log;
    GameObject* a = MakeNode("A", canvas, {0, 0, 200, 200});
    a->AddComponent<PointerProbe>()->log = &log;
    GameObject* b = MakeNode("B", canvas, {400, 0, 200, 200});
    b->AddComponent<PointerProbe>()->log = &log;

    system->PointerMove({100, 100});
    system->PointerDown({100, 100});
    system->PointerUp({102, 101});  // under the drag threshold: still a click, no drag
    system->PointerMove({500, 100});
    // Over neither object, so B is left and nothing is entered.
    system->PointerMove({900, 700});
    EXPECT_EQ(log, (std::vector<std::string>{"A:enter", "A:down", "A:up", "A:click", "A:exit", "B:enter", "B:exit"}));
    EXPECT_FALSE(system->IsPointerOverGameObject());
    system->PointerMove({500, 100});
    EXPECT_TRUE(system->IsPointerOverGameObject());

    // A finger (pointer id 0) leaves everything when it is lifted.
    log.clear();
    // The other pointer still rests on B at (500, 100), yet the log gets no entry for B: each
    // pointer id keeps its own hover state. The finger was not over A before, so an enter comes
    // ahead of the press.
    system->ClickAt({100, 100}, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"A:enter", "A:down", "A:up", "A:click", "A:exit"}));
}

// The cell handles presses and the view around it handles drags. The press goes to the cell first
// and is taken away once the movement passes the threshold.
TEST_F(EventSystemTest, DragOfTheListTakesThePressFromTheButtonInside) {
    std::vector<std::string> log;
    GameObject* view = MakeNode("View", canvas, {0, 0, 600, 600});
    auto* list = view->AddComponent<DragProbe>();
    list->log = &log;
    GameObject* cell = MakeNode("Cell", view, {100, 100, 200, 100});
    auto* button = cell->AddComponent<engine::Button>();
    int clicks = 0;
    button->onClick.AddListener([&clicks] { ++clicks; });

    system->PointerDown({150, 150});
    EXPECT_TRUE(button->isPressed());
    system->PointerMove({150, 155});  // within the threshold
    EXPECT_TRUE(log.empty());
    // Now 40 away from the press point. This single move logs both "begindrag" and the first
    // "drag", and the button loses its pressed state.
    system->PointerMove({150, 190});
    EXPECT_FALSE(button->isPressed());
    system->PointerMove({150, 200});
    // Measured from the previous position (150, 190), not from the press at (150, 150), which
    // would have given 50.
    EXPECT_EQ(list->lastDelta, (Vector2{0, 10}));
    // Released over the button at the very point of the press, and still no click, because the
    // drag has already claimed the gesture.
    system->PointerUp({150, 150});  // the release's movement comes with the end of the drag
    EXPECT_EQ(log, (std::vector<std::string>{"begindrag", "drag", "drag", "enddrag"}));
    EXPECT_EQ(clicks, 0);
}

// Follows a binding through its whole life: read from JSON by name, called by a click, copied with
// the page, and called again once the original is gone.
TEST_F(EventSystemTest, SceneBoundButtonCallsThePageMethodAndCopiesPointAtTheirOwnPage) {
    PlayPage::played = 0;
    nlohmann::json description = {
        {"name", "Page"},
        {"components",
         {{{"type", "RectTransform"}},
          {{"type", "Canvas"}},
          {{"type", "CanvasScaler"}, {"fields", {{"referenceResolution", {1000, 800}}}}},
          {{"type", "EventSystemTest.PlayPage"}}}},
        {"children",
         {{{"name", "Button"},
           {"components",
            {{{"type", "RectTransform"},
              {"fields",
               {{"anchorMin", {0, 0}}, {"anchorMax", {0, 0}}, {"pivot", {0, 0}}, {"sizeDelta", {200, 100}},
                {"anchoredPosition", {100, 100}}}}},
             {{"type", "Image"}, {"fields", {{"color", {1, 1, 1, 0.5}}, {"type", "Filled"}, {"fillAmount", 3}}}},
             {{"type", "Button"},
              {"fields", {{"onClick", {{{"target", {{"ref", ""}}}, {"method", "OnClickPlay"}}}}}}}}}}}}};
    GameObject* page = engine::SceneReader::BuildObject(description, nullptr, nullptr);
    ASSERT_NE(page, nullptr);
    GameObject* buttonObject = page->FindChild("Button");
    auto* image = buttonObject->GetComponent<engine::Image>();
    EXPECT_EQ(image->type, engine::ImageType::Filled);
    EXPECT_EQ(image->fillAmount(), 1.0f);  // clamped
    // With anchors and pivot at zero, the anchored position and size delta come out unchanged as
    // the screen rectangle.
    uitest::ExpectRect(buttonObject->GetComponent<engine::RectTransform>()->screenRect(), {100, 100, 200, 100});

    EXPECT_TRUE(system->Click(buttonObject));
    EXPECT_EQ(PlayPage::played, 1);

    // The copy's button calls the copy's page; destroying the original does not break it.
    GameObject* copy = GameObject::Instantiate(*page);
    // Calls bound by the scene are kept as data with a target, which is what allows a copy to
    // redirect them. The reference points into the copy, so it does not depend on the original
    // page.
    auto& calls = copy->FindChild("Button")->GetComponent<engine::Button>()->onClick.persistentCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target.Get(), copy);
    // Destroyed at once, before the next click, so a binding still aimed at the original would
    // have no page to call and the count would stay at 1.
    GameObject::Destroy(page, engine::DestroyMode::Immediate);
    EXPECT_TRUE(system->Click(copy->FindChild("Button")));
    EXPECT_EQ(PlayPage::played, 2);
}

} // namespace
