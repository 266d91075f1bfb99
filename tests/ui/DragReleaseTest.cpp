// A release through the event system ends a drag with the release itself: the end of drag
// carries where the pointer was let go and its last movement, with no drag event of its own, so
// the recycling list, which flings by the movement it sees at the end of a drag, flings.
#include "UITestSupport.h"

#include "engine/core/Engine.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/PointerEvents.h"
#include "hub/ui/DynamicUnlimitedList.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using engine::GameObject;
using engine::RectTransform;
using engine::Vector2;
using hub::DynamicUnlimitedList;
using hub::UnlimitedType;

// Writes each drag event with the position and movement it was given.
class DragRecorder : public engine::Component,
                     public engine::IPointerDownHandler,
                     public engine::IBeginDragHandler,
                     public engine::IDragHandler,
                     public engine::IEndDragHandler {
public:
    struct Event {
        std::string what;
        Vector2 position, delta;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;

    void OnPointerDown(engine::PointerEventData&) override {}
    void OnBeginDrag(engine::PointerEventData& data) override {
        events.push_back({"begin", data.position, data.delta});
    }
    void OnDrag(engine::PointerEventData& data) override { events.push_back({"drag", data.position, data.delta}); }
    void OnEndDrag(engine::PointerEventData& data) override { events.push_back({"end", data.position, data.delta}); }
};

void PrintTo(const DragRecorder::Event& e, std::ostream* out) {
    *out << e.what << " at (" << e.position.x << ", " << e.position.y << ") by (" << e.delta.x << ", " << e.delta.y
         << ")";
}

class DragReleaseTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        canvas = MakeCanvas();
        system = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    }

    static void Frames(int n) { engine::Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }

    // A list like a page's: a view at (100, 100) on the screen, its strip and a cell template.
    DynamicUnlimitedList* MakeList(UnlimitedType type, Vector2 viewSize) {
        GameObject* view = MakeNode("List", canvas, {100, 100, viewSize.x, viewSize.y});
        GameObject* strip = GameObject::Create("Content", view);
        strip->AddComponent<RectTransform>();
        GameObject* item = GameObject::Create("Item", strip);
        item->AddComponent<RectTransform>();
        item->AddComponent<engine::Image>();
        auto* list = view->AddComponent<DynamicUnlimitedList>();
        list->content = strip->GetComponent<RectTransform>();
        list->itemTemplate = item->GetComponent<RectTransform>();
        list->unlimitedType = type;
        list->cellSize = {100, 100};
        return list;
    }

    GameObject* canvas = nullptr;
    engine::EventSystem* system = nullptr;
};

TEST_F(DragReleaseTest, TheEndOfADragCarriesTheReleaseAndItsMovement) {
    auto* recorder = MakeNode("View", canvas, {0, 0, 600, 600})->AddComponent<DragRecorder>();
    using Event = DragRecorder::Event;

    system->PointerDown({100, 100});
    system->PointerMove({100, 130});
    system->PointerMove({100, 150});
    system->PointerUp({100, 175});
    EXPECT_EQ(recorder->events, (std::vector<Event>{{"begin", {100, 130}, {0, 30}},
                                                    {"drag", {100, 130}, {0, 30}},
                                                    {"drag", {100, 150}, {0, 20}},
                                                    {"end", {100, 175}, {0, 25}}}));

    // Let go where the last move left it: the end has no movement.
    recorder->events.clear();
    system->PointerDown({100, 100}, 0);
    system->PointerMove({130, 100}, 0);
    system->PointerUp({130, 100}, 0);
    EXPECT_EQ(recorder->events, (std::vector<Event>{{"begin", {130, 100}, {30, 0}},
                                                    {"drag", {130, 100}, {30, 0}},
                                                    {"end", {130, 100}, {0, 0}}}));

    // A press let go far away with no move in between never was a drag.
    recorder->events.clear();
    system->PointerDown({100, 100});
    system->PointerUp({400, 400});
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(DragReleaseTest, APressDragAndReleaseFlingsTheList) {
    struct Case {
        UnlimitedType type;
        Vector2 lastMove;   // from the last move to the release
        float fling;        // the strip's further travel: 20 x that movement along the list
        int frames;         // |fling| / 500 s at 60 frames a second
    };
    const Case cases[] = {
        {UnlimitedType::Vertical, {0, 10}, 200, 24},
        {UnlimitedType::Vertical, {3, -25}, -500, 60},
        {UnlimitedType::Horizontal, {15, 2}, 300, 36},
        {UnlimitedType::Vertical, {0, 0}, 0, 0},  // let go where it stood: no glide
    };
    for (const Case& c : cases) {
        const bool vertical = c.type == UnlimitedType::Vertical;
        SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + " by " + std::to_string(c.lastMove.x) + ", " +
                     std::to_string(c.lastMove.y));
        auto* list = MakeList(c.type, vertical ? Vector2{300, 400} : Vector2{400, 300});
        std::vector<int> reports;
        list->StartInit(
            5, [](int32_t, RectTransform*) {}, [&reports](int32_t index, RectTransform*) { reports.push_back(index); });
        Frames(1);

        const Vector2 along = vertical ? Vector2{0, 1} : Vector2{1, 0};
        const Vector2 press{200, 250};
        system->PointerDown(press);
        system->PointerMove(press + along * 20);  // past the threshold: the drag begins here
        system->PointerMove(press + along * 50);
        const float afterDrag = list->StripPosition();
        EXPECT_FLOAT_EQ(afterDrag, list->startBirthPos() + 30);
        system->PointerUp(press + along * 50 + c.lastMove);

        int frames = 0;
        while (list->runningGlides() > 0 && frames < 1000) {
            Frames(1);
            ++frames;
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_FLOAT_EQ(list->StripPosition(), afterDrag + c.fling);
        Frames(4);
        EXPECT_EQ(reports.size(), 1u);  // the strip came to rest
        GameObject::Destroy(list->gameObject(), engine::DestroyMode::Immediate);
    }
}

} // namespace
