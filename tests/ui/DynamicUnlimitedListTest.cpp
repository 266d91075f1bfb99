/*
 * Checks a scrolling list that repeats a fixed run of items without end by moving a few cells
 * around and refilling them. The first tests call the static target rules with plain numbers. The
 * later ones build a canvas, view, strip and template, usually call StartInit, then move the
 * strip, navigate or drag while engine frames run. Hooks write into records shared by the fixture,
 * so loops clear what they later count. Positions come in three forms: a raw index that may be
 * negative, the item it shows (raw index modulo length), and the strip's offset in units.
 */
#include "UITestSupport.h"

#include "engine/core/Engine.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/Time.h"
#include "engine/ui/EventSystem.h"
#include "hub/ui/DynamicUnlimitedList.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using engine::GameObject;
using engine::RectTransform;
using engine::Vector2;
using hub::DynamicUnlimitedList;
using hub::ListItemHook;
using hub::NavigateType;
using hub::UnlimitedType;

// ---- The target rules, on focus coordinates (L = 5)

struct TargetCase {
    // Focus coordinate: the raw index standing in the focus slot, with fractions between cells.
    // With five items, 7 is item 2 in the second cycle and -2 is item 3 in the cycle below zero.
    float a;
    // Item index from 0 to 4. The expected targets are raw indices that show this item, so they
    // differ from it by multiples of 5.
    int k;
    float forward, backward;
};

// The two rules are no mirror images when the item already stands in the focus slot. For a = 7 and
// item 2, forward stays at 7 and backward goes to 2, while for a = 5 and item 0 forward goes on to
// 10 and backward stays at 5.
TEST(DynamicUnlimitedListRulesTest, ForwardAndBackwardTargets) {
    // Between two places of an item, forward takes the one above and backward the one below: a =
    // 7.5 lies between 7 and 12, which both show item 2.
    const TargetCase cases[] = {
        {0, 0, 0, 0},
        {2, 0, 5, 0},       // item 0 ahead: always the next cycle start
        {5, 0, 10, 5},      // even from a cycle start
        {-2, 0, 0, -5},
        {0, 2, 2, -3},
        {7, 2, 7, 2},       // at the item: forward stays, backward goes a whole cycle back
        {7.5f, 2, 12, 7},
        {6, 2, 7, 2},
        {-2, 3, -2, -2},    // below 0 the item where it stands is the answer both ways
        {-1, 3, 3, -2},
        {-3, 1, 1, -4},
        {-3, 4, -1, -6},
        {-7, 2, -3, -8},    // one cycle further down
    };
    for (const TargetCase& c : cases) {
        EXPECT_FLOAT_EQ(DynamicUnlimitedList::ForwardTarget(c.a, 5, c.k), c.forward) << "a " << c.a << " k " << c.k;
        EXPECT_FLOAT_EQ(DynamicUnlimitedList::BackwardTarget(c.a, 5, c.k), c.backward) << "a " << c.a << " k " << c.k;
    }
}

// Vertical and horizontal lists choose differently. Around a = 5.4, item 1 stands at raw indices 1
// and 6: the vertical rule answers 1 and the horizontal one 6. At a = 4.6 the answers swap.
TEST(DynamicUnlimitedListRulesTest, NearbyTargets) {
    struct Case {
        bool vertical;
        float a;
        int k;
        // rc is an extra distance in cells, so 10 is two cycles of five. The vertical cases add it
        // in the direction of the move (2 becomes 12, -1 becomes -11); the horizontal case takes
        // it back, and 2 becomes -8.
        float rc, target;
    };
    const Case cases[] = {
        {true, 0, 2, 0, 2},
        {true, 0, 4, 0, 4},        // at a cycle start the item is always taken ahead
        {true, 0, 2, 10, 12},
        {true, 1, 4, 0, -1},       // two back is nearer than three ahead
        {true, 1, 3, 0, 3},
        {true, 1, 4, 10, -11},
        {true, 5.4f, 1, 0, 1},     // just past a cycle start: backward
        {true, 4.6f, 1, 0, 6},     // just before one: forward
        {false, 0, 2, 0, 2},
        {false, 0, 2, 10, -8},
        {false, 1, 4, 0, 4},
        {false, 1, 0, 0, 0},
        {false, 5.4f, 1, 0, 6},
        {false, 4.6f, 1, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(DynamicUnlimitedList::NearbyTarget(c.a, 5, c.k, c.rc, c.vertical), c.target)
            << (c.vertical ? "vertical" : "horizontal") << " a " << c.a << " k " << c.k << " rc " << c.rc;
}

// ---- The component

int Mod(int r, int length) { return ((r % length) + length) % length; }

// Set-up for tests of the live component: it builds a list, records what the hooks are told, and
// drives strip, pointer and frames. `view` points to the latest list's object, so a looping test
// destroys the canvas above it before making another.
class DynamicUnlimitedListTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        // The drag helpers and the pointer tests send their movement through this event system, so
        // it has to exist before a list is pressed or dragged.
        events = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    }
    void TearDown() override {
        // The time scale is static engine state. Without this, a test that stopped game time and
        // ended early would hand a standing clock to the next one.
        engine::Time::SetTimeScale(1);
        UIFixture::TearDown();
    }

    // A view at (100, 100) on the screen, with its strip and a cell template inside the strip.
    DynamicUnlimitedList* MakeList(UnlimitedType type, Vector2 viewSize, Vector2 cell = {100, 100},
                                   Vector2 gap = {0, 0}) {
        // The canvas is the parent of `view`, so destroying view->parent() takes view, strip and
        // cells away in one go.
        GameObject* canvas = MakeCanvas();
        view = MakeNode("List", canvas, {100, 100, viewSize.x, viewSize.y});
        GameObject* strip = GameObject::Create("Content", view);
        strip->AddComponent<RectTransform>();
        // The template starts as a child of the strip. StartInit is expected to take it out, which
        // is why later child counts equal the number of cells.
        GameObject* item = GameObject::Create("Item", strip);
        item->AddComponent<RectTransform>();
        item->AddComponent<engine::Image>();
        auto* list = view->AddComponent<DynamicUnlimitedList>();
        // Filled in before StartInit, which needs strip and template and works out cell count and
        // start offset from the sizes given here.
        list->content = strip->GetComponent<RectTransform>();
        list->itemTemplate = item->GetComponent<RectTransform>();
        list->unlimitedType = type;
        list->cellSize = cell;
        list->spacing = gap;
        return list;
    }

    // Names are copied at the moment of the call, because a cell is renamed to its new raw index
    // when it is reused. The hook holds `this`, so it must not run after the fixture is gone.
    ListItemHook Updates() {
        return [this](int32_t index, RectTransform* cell) {
            updates.emplace_back(index, cell->gameObject()->name());
            shown[cell->gameObject()->name()] = index;
        };
    }
    // A report may come without a cell, so the pointer is tested before the name is read.
    ListItemHook Reports() {
        return [this](int32_t index, RectTransform* cell) { reports.emplace_back(index, cell ? cell->gameObject()->name() : ""); };
    }

    // Time passes in whole frames of 1/60 s, so the tests state durations as frame counts: a delay
    // of 0.05 s is 3 frames.
    static void Frames(int n) { engine::Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }
    // Moves the strip directly, without telling the list, which catches up in its next frame.
    // Forward is a positive `by` for a vertical list and a negative one for a horizontal list.
    static void MoveStrip(DynamicUnlimitedList* list, float by) {
        RectTransform* strip = list->content.Get();
        // `p` is a copy. The conditional below picks its scroll axis as something that can be
        // assigned to, and the result has to be written back to take effect.
        Vector2 p = strip->anchoredPosition();
        (list->isVertical() ? p.y : p.x) += by;
        strip->SetAnchoredPosition(p);
    }
    // Frames until the list has no glide left; how many it took.
    static int FramesUntilRest(DynamicUnlimitedList* list, int limit = 1000) {
        int frames = 0;
        // The limit keeps a glide that does not end from hanging the run; the caller then gets the
        // limit as the frame count. With no glide running the answer is 0.
        while (list->runningGlides() > 0 && frames < limit) {
            Frames(1);
            ++frames;
        }
        return frames;
    }

    // Raw indices in the order rectList() holds the cells, so front and back are the two ends of
    // the window.
    std::vector<std::string> Names(DynamicUnlimitedList* list) const {
        std::vector<std::string> names;
        for (RectTransform* cell : list->rectList()) names.push_back(cell->gameObject()->name());
        return names;
    }

    // The cells cover exactly the window of newItemIdx, each at its index's place, and the last
    // refill of each showed its index's item.
    void ExpectWindow(DynamicUnlimitedList* list) {
        const auto cells = list->rectList();
        // The window begins two cells before newItemIdx: with newItemIdx -1 and eight cells it
        // runs from -3 to 4.
        const int first = list->newItemIdx() - 2;
        // Sets make the order of the cells irrelevant but still show duplicates: two cells with
        // the same name leave `names` one short of the window.
        std::set<int> names, window;
        for (size_t i = 0; i < cells.size(); ++i) window.insert(first + static_cast<int>(i));
        const float step = list->curItemDis();
        for (RectTransform* cell : cells) {
            // A cell's name is its raw index as decimal text, minus sign included. A name that
            // does not begin with a number would make stoi throw.
            const int r = std::stoi(cell->gameObject()->name());
            names.insert(r);
            // Cells are placed by their centre. With a step of 110 and a cell of 100, index 3 sits
            // at 330 + 50 = 380, which becomes -380 in a vertical list because its strip runs
            // downwards.
            const float centre = step * static_cast<float>(r) + list->curCellSize() / 2;
            const Vector2 p = cell->anchoredPosition();
            EXPECT_FLOAT_EQ(list->isVertical() ? p.y : p.x, list->isVertical() ? -centre : centre) << "cell " << r;
            EXPECT_EQ(list->isVertical() ? p.x : p.y, 0) << "cell " << r;
            // Mod also folds negative indices into range. C++ keeps the sign of the dividend, so
            // -2 % 5 is -2; adding 5 gives item 3.
            EXPECT_EQ(shown[cell->gameObject()->name()], Mod(r, list->length())) << "cell " << r;
        }
        EXPECT_EQ(names, window);
    }

    // Drives the list's drag handlers directly: the primary pointer (the mouse, hovering) is moved
    // first, then the handler runs, as the event system does with a release's own movement.
    void Press(DynamicUnlimitedList* list, Vector2 at) {
        // The list gets `data_` just as it was constructed, so the pointer's position has to reach
        // it through the event system. That is why the move comes before the handlers.
        events->PointerMove(at);
        list->OnPointerDown(data_);
        list->OnBeginDrag(data_);
    }
    void DragTo(DynamicUnlimitedList* list, Vector2 at) {
        events->PointerMove(at);
        list->OnDrag(data_);
    }
    void ReleaseAt(DynamicUnlimitedList* list, Vector2 at) {
        // This last movement has no OnDrag call, so the list meets it at the release, where it
        // turns into a fling.
        events->PointerMove(at);
        list->OnPointerUp(data_);
        list->OnEndDrag(data_);
    }

    engine::EventSystem* events = nullptr;
    GameObject* view = nullptr;
    // Refills in call order as pairs of item index and cell name: {0, "5"} says that the cell at
    // raw index 5 was given item 0.
    std::vector<std::pair<int, std::string>> updates;
    std::vector<std::pair<int, std::string>> reports;
    // The item each cell name was last filled with, kept across `updates.clear()`.
    std::map<std::string, int> shown;
    std::vector<std::string> errors() const { return log.Lines(engine::LogType::Error); }

private:
    engine::PointerEventData data_;
};

// The cell count is n + 5, where n is the smallest number of steps for which cell + n * step
// reaches the view length. For a view of 401 and cells of 100, 100 + 3 * 100 falls short, so n is
// 4 and nine cells are made.
TEST_F(DynamicUnlimitedListTest, CellCountAndStartOffsetFollowTheView) {
    struct Case {
        UnlimitedType type;
        float viewLength, cell, gap;
        size_t cells;
        // Vertical lists start at step - view / 2, as in 110 - 250 = -140. Horizontal lists start
        // at the same value with its sign turned, 140.
        float startBirthPos;
    };
    const Case cases[] = {
        {UnlimitedType::Vertical, 100, 100, 0, 5, 50},      // one cell long: n = 0, cells -2 ... 2
        {UnlimitedType::Vertical, 80, 150, 0, 5, 110},      // a cell longer than the view
        {UnlimitedType::Vertical, 400, 100, 0, 8, -100},
        {UnlimitedType::Vertical, 401, 100, 0, 9, -100.5f},
        {UnlimitedType::Vertical, 500, 100, 10, 9, -140},   // 100 + 4 * 110 >= 500
        {UnlimitedType::Horizontal, 100, 100, 0, 5, -50},
        {UnlimitedType::Horizontal, 400, 100, 0, 8, 100},
        {UnlimitedType::Horizontal, 500, 100, 10, 9, 140},
    };
    for (const Case& c : cases) {
        const bool vertical = c.type == UnlimitedType::Vertical;
        auto* list = MakeList(c.type, vertical ? Vector2{300, c.viewLength} : Vector2{c.viewLength, 300},
                              vertical ? Vector2{300, c.cell} : Vector2{c.cell, 300},
                              vertical ? Vector2{0, c.gap} : Vector2{c.gap, 0});
        // Seven items are fewer than the eight or nine cells of the longer views, so there an item
        // appears in two cells at once.
        list->StartInit(7, Updates());
        SCOPED_TRACE((vertical ? "vertical " : "horizontal ") + std::to_string(c.viewLength));
        ASSERT_EQ(list->rectList().size(), c.cells);
        EXPECT_FLOAT_EQ(list->startBirthPos(), c.startBirthPos);
        const Vector2 strip = list->content->anchoredPosition();
        EXPECT_FLOAT_EQ(vertical ? strip.y : strip.x, c.startBirthPos);
        EXPECT_EQ(Names(list).front(), "-2");
        // The last index is n + 2, which is the count less 3 because the window starts at -2.
        EXPECT_EQ(Names(list).back(), std::to_string(static_cast<int>(c.cells) - 3));
        // StartInit fills the cells itself: no frame has run yet in this round.
        EXPECT_EQ(updates.size(), c.cells);
        ExpectWindow(list);
        // The template left the strip, hidden, and every cell has the cell size.
        EXPECT_EQ(list->content->gameObject()->childCount(), static_cast<int>(c.cells));
        EXPECT_FALSE(list->itemTemplate->gameObject()->activeSelf());
        Frames(1);
        const engine::Rect size = list->rectList().front()->rect();
        EXPECT_FLOAT_EQ(vertical ? size.height : size.width, c.cell);
        // Both the record and the canvas have to go, or the next round would count old refills and
        // run beside the old list.
        updates.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, CellsShowTheirIndexModuloTheLength) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 500});
    list->StartInit(3, Updates());
    // Nine cells cover -2 to 6 and are filled in rising order. Index -2 shows item 1, as -2 + 3 =
    // 1, and index 6 shows item 0.
    const std::vector<std::pair<int, std::string>> expected{{1, "-2"}, {2, "-1"}, {0, "0"}, {1, "1"}, {2, "2"},
                                                            {0, "3"},  {1, "4"},  {2, "5"}, {0, "6"}};
    EXPECT_EQ(updates, expected);
}

TEST_F(DynamicUnlimitedListTest, OneStepForwardReassignsOneCell) {
    for (UnlimitedType type : {UnlimitedType::Vertical, UnlimitedType::Horizontal}) {
        const bool vertical = type == UnlimitedType::Vertical;
        auto* list = MakeList(type, vertical ? Vector2{300, 400} : Vector2{400, 300});
        list->StartInit(5, Updates());
        Frames(1);  // the window settles around the start offset: newItemIdx -1
        ASSERT_EQ(list->newItemIdx(), -1);
        ExpectWindow(list);
        // The object itself is remembered, so the test can show that the same cell is renamed and
        // moved, with no new one made in its place.
        GameObject* lowest = nullptr;
        for (RectTransform* cell : list->rectList())
            if (cell->gameObject()->name() == "-3") lowest = cell->gameObject();
        ASSERT_NE(lowest, nullptr);
        updates.clear();

        // Forward: content up (vertical) or left (horizontal).
        MoveStrip(list, vertical ? 100.0f : -100.0f);
        Frames(1);
        // The vertical strip went from -100 to 0, one step, so the window went from -3 ... 4 to -2
        // ... 5.
        EXPECT_EQ(list->newItemIdx(), 0);
        ASSERT_EQ(updates.size(), 1u) << (vertical ? "vertical" : "horizontal");
        EXPECT_EQ(updates[0], (std::pair<int, std::string>{0, "5"}));  // cell -3 became 5 (item 0)
        EXPECT_EQ(lowest->name(), "5");
        EXPECT_EQ(Names(list).back(), "5");
        ExpectWindow(list);

        updates.clear();
        // On the way back index 5 leaves at the far end and its cell returns as -3, which shows
        // item 2 because -3 + 5 = 2.
        MoveStrip(list, vertical ? -100.0f : 100.0f);
        Frames(1);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0], (std::pair<int, std::string>{2, "-3"}));
        ExpectWindow(list);
        updates.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, TheWindowFollowsAnyMove) {
    for (UnlimitedType type : {UnlimitedType::Vertical, UnlimitedType::Horizontal}) {
        const bool vertical = type == UnlimitedType::Vertical;
        auto* list = MakeList(type, vertical ? Vector2{300, 400} : Vector2{400, 300}, {100, 100}, {10, 10});
        list->StartInit(7, Updates());
        Frames(1);
        // With a step of 110 these are moves inside a step, of exactly one step, and jumps of up
        // to ten thousand steps. They add up, since the strip is not reset in between.
        const float moves[] = {30, 55, 110, -20, -330, 1100, -2200, 11000, -5, 0.4f, -110 * 10000.0f, 7};
        for (float move : moves) {
            MoveStrip(list, move);
            updates.clear();
            // Read before the frame, because the window changes while the frame runs and not when
            // the strip is moved.
            const int before = list->newItemIdx();
            Frames(1);
            SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + " move " + std::to_string(move));
            ExpectWindow(list);
            // A cell is refilled only for each index that entered the window.
            const size_t entered = std::min<size_t>(std::abs(list->newItemIdx() - before), list->rectList().size());
            // A jump past the whole window refills each cell once: 11000 units are 100 steps, but
            // with eight cells eight refills are expected.
            EXPECT_EQ(updates.size(), entered);
        }
        updates.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, StartInitAgainReusesCellsAndMatchesTheView) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->StartInit(5, Updates());
    // An ObjectRef turns null when its object is destroyed, so the surplus cells can be checked
    // later without following a dangling pointer.
    std::vector<engine::ObjectRef<GameObject>> first;
    for (RectTransform* cell : list->rectList()) first.emplace_back(cell->gameObject());
    ASSERT_EQ(first.size(), 8u);

    // A view of 200 needs n = 1, as 100 + 100 reaches it, so six of the eight cells stay.
    view->GetComponent<RectTransform>()->SetSizeDelta({300, 200});
    list->StartInit(9, Updates());
    EXPECT_EQ(list->length(), 9);
    auto cells = list->rectList();
    ASSERT_EQ(cells.size(), 6u);
    for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i]->gameObject(), first[i].Get());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"-2", "-1", "0", "1", "2", "3"}));
    // Running a frame first gives a deferred destroy time to happen before the children are
    // counted.
    Frames(1);
    EXPECT_EQ(list->content->gameObject()->childCount(), 6);
    EXPECT_FALSE(first[6].Get());

    view->GetComponent<RectTransform>()->SetSizeDelta({300, 600});
    // For a view of 600 n is 5, so StartInit has to add cells up to ten. The window must be right
    // at once, with no frame in between.
    list->StartInit(9, Updates());
    EXPECT_EQ(list->rectList().size(), 10u);
    EXPECT_EQ(list->content->gameObject()->childCount(), 10);
    ExpectWindow(list);
}

TEST_F(DynamicUnlimitedListTest, AfterStartInitAgainTheWindowComesBackToTheStrip) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->StartInit(5, Updates());
    MoveStrip(list, 2000);
    Frames(1);
    // The strip started at -100 and moved by 2000; 1900 / 100 is 19.
    EXPECT_EQ(list->newItemIdx(), 19);
    list->StartInit(6, Updates());  // cells back at -2 ... 5, far from the strip
    Frames(1);
    // StartInit left the strip where it was, so a single frame has to bring the window from around
    // index 0 back to 19.
    EXPECT_EQ(list->newItemIdx(), 19);
    ExpectWindow(list);
}

// The step is cell plus gap, here 0, 0 and -30. With such a step no number of cells would reach
// the end of a 400-unit view, so no cell count can be worked out.
TEST_F(DynamicUnlimitedListTest, AStepThatDoesNotAdvanceIsRefused) {
    struct Case {
        float cell, gap;
    };
    for (const Case& c : {Case{100, -100}, Case{0, 0}, Case{50, -80}}) {
        auto* list = MakeList(UnlimitedType::Vertical, {300, 400}, {100, c.cell}, {0, c.gap});
        // Cleared in each round, so the one error expected below belongs to this StartInit.
        log.Clear();
        list->StartInit(5, Updates());
        EXPECT_EQ(list->length(), 0) << c.cell << " + " << c.gap;
        EXPECT_TRUE(list->rectList().empty());
        // Even a refused StartInit has taken the template out of the strip.
        EXPECT_EQ(list->content->gameObject()->childCount(), 0);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_NE(errors()[0].find("StartInit refused"), std::string::npos) << errors()[0];
        // With a length of 0 there is no valid item, so no glide may start.
        list->NavigateTo(2);
        EXPECT_EQ(list->runningGlides(), 0u);
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, BadArgumentsAreIgnored) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->NavigateTo(0);  // before StartInit
    // A length of 0 or less leaves the list empty, without a single refill.
    list->StartInit(0, Updates());
    list->StartInit(-3, Updates());
    EXPECT_EQ(list->length(), 0);
    EXPECT_TRUE(updates.empty());
    list->StartInit(5, Updates());
    // Valid items are 0 to 4, so this tries one below, one just past the end and one far beyond.
    for (int k : {-1, 5, 100}) list->NavigateTo(k);
    EXPECT_EQ(list->runningGlides(), 0u);
    // The rule is set so that the result does not hang on the default. Forward from focus 0 to
    // item 0 has target 0, a move of no length, so no glide is made.
    list->navigateType = NavigateType::Forward;
    list->NavigateTo(0);  // already in the focus slot
    EXPECT_EQ(list->runningGlides(), 0u);
}

TEST_F(DynamicUnlimitedListTest, NavigationFromTheStartOffset) {
    struct Case {
        UnlimitedType type;
        NavigateType rule;
        int k, rollerCount;
        // The focus starts at 0, so this is also the raw index, and the name, of the cell that
        // ends up in the focus slot. Item 3 backward with two cycles is 3 - 5 - 10 = -12.
        float cells;  // how far the focus moves, forward positive
    };
    const Case cases[] = {
        {UnlimitedType::Vertical, NavigateType::Forward, 3, 0, 3},
        {UnlimitedType::Vertical, NavigateType::Backward, 3, 0, -2},   // L - k back
        {UnlimitedType::Vertical, NavigateType::Forward, 3, 2, 13},    // two more cycles
        {UnlimitedType::Vertical, NavigateType::Backward, 3, 2, -12},
        {UnlimitedType::Vertical, NavigateType::Nearby, 2, 0, 2},
        {UnlimitedType::Vertical, NavigateType::Forward, 3, -4, 3},    // negative: no extra cycles
        {UnlimitedType::Horizontal, NavigateType::Forward, 3, 0, 3},
        {UnlimitedType::Horizontal, NavigateType::Backward, 3, 0, -2},
        {UnlimitedType::Horizontal, NavigateType::Forward, 3, 2, 13},
        {UnlimitedType::Horizontal, NavigateType::Nearby, 2, 1, -3},   // the horizontal rule takes cycles back
    };
    for (const Case& c : cases) {
        const bool vertical = c.type == UnlimitedType::Vertical;
        auto* list = MakeList(c.type, vertical ? Vector2{300, 400} : Vector2{400, 300});
        list->navigateType = c.rule;
        list->StartInit(5, Updates(), Reports());
        // The strip's offset across the scroll axis is 0, so the sum gives the offset along it for
        // both directions.
        const float start = list->content->anchoredPosition().y + list->content->anchoredPosition().x;
        // Cases without extra cycles use the call with one argument, so that form is covered too.
        if (c.rollerCount == 0) list->NavigateTo(c.k);
        else list->NavigateTo(c.k, c.rollerCount);
        ASSERT_EQ(list->runningGlides(), 1u);
        FramesUntilRest(list);
        const float end = vertical ? list->content->anchoredPosition().y : list->content->anchoredPosition().x;
        SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + " k " + std::to_string(c.k) + " rule " +
                     std::to_string(static_cast<int>(c.rule)));
        // The vertical strip moves up and the horizontal one left, 100 units a cell: 13 cells are
        // 1300 or -1300 units.
        EXPECT_FLOAT_EQ(end - start, (vertical ? 100.0f : -100.0f) * c.cells);
        EXPECT_FLOAT_EQ(list->FocusCoordinate(), c.cells);
        ExpectWindow(list);
        // Resting, the focus item is reported 0.05 s later, with its cell.
        Frames(5);
        ASSERT_EQ(reports.size(), 1u);
        // The report carries the item while the cell keeps its raw index: after a move of -2 the
        // pair is item 3 with cell -2.
        EXPECT_EQ(reports[0], (std::pair<int, std::string>{c.k, std::to_string(static_cast<int>(c.cells))}));
        reports.clear();
        updates.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, GlideDurationsOnUnscaledTime) {
    struct Case {
        // Longest time allowed for the glide, in seconds. A negative value lifts the limit, so -1
        // and 5 both give the full 180 frames.
        float defMaxTime;
        int frames;
    };
    // 30 cells of 100: 3000 units, 3 s unless limited; 60 frames a second.
    for (const Case& c : {Case{2.0f, 120}, Case{-1.0f, 180}, Case{5.0f, 180}, Case{0.5f, 30}, Case{1.0f, 60}}) {
        auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
        list->navigateType = NavigateType::Forward;
        list->StartInit(100, Updates());
        engine::Time::SetTimeScale(0);  // game time stands still; glides go on
        // 2 is the limit that applies when none is given, so that case uses the short call. A
        // float and a double must both be taken as seconds and not end up as the integer roller
        // count.
        if (c.defMaxTime == 2.0f) list->NavigateTo(30);
        else if (c.defMaxTime == 1.0f) list->NavigateTo(30, 1.0);  // seconds as a double
        else list->NavigateTo(30, c.defMaxTime);
        EXPECT_EQ(FramesUntilRest(list), c.frames) << c.defMaxTime;
        EXPECT_FLOAT_EQ(list->FocusCoordinate(), 30);
        engine::Time::SetTimeScale(1);
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, NavigationUsesTheEaseType) {
    struct Case {
        engine::Ease ease;
        // OutExpo is 1 - 2^(-10t), which at t = 0.5 is 1 - 1/32 = 0.96875. InQuad is t squared, so
        // 0.25.
        float halfway;  // fraction of the way at half the time
    };
    for (const Case& c : {Case{engine::Ease::Linear, 0.5f}, Case{engine::Ease::OutExpo, 0.96875f},
                          Case{engine::Ease::InQuad, 0.25f}}) {
        auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
        list->navigateType = NavigateType::Forward;
        list->easeType = c.ease;
        list->StartInit(100, Updates());
        const float start = list->StripPosition();
        list->NavigateTo(12, -1.0f);  // 1200 units: 1.2 s, 72 frames
        // Stops in mid-glide, after half of the 72 frames. The tolerance of 0.001 below takes up
        // rounding in the frame times.
        Frames(36);
        EXPECT_NEAR((list->StripPosition() - start) / 1200.0f, c.halfway, 1e-3f) << engine::EaseName(c.ease);
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, TheRollerCountDoesNotWrapIn32Bits) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->navigateType = NavigateType::Forward;
    list->StartInit(100000, Updates());
    const float start = list->StripPosition();
    list->NavigateTo(5, 30000);  // 3,000,000,000 cells on: past 2^31
    FramesUntilRest(list);
    const float expected = list->startBirthPos() + (5.0f + 3.0e9f) * 100.0f;
    // A count wrapped to 32 bits would be 3e9 - 2^32 = -1294967296, and the strip would have gone
    // backwards.
    EXPECT_GT(list->StripPosition(), start);
    // Near 3e11 neighbouring floats are 32768 apart, so the 500 units for item 5 are lost in
    // rounding. The check covers the size of the move, not the last few cells.
    EXPECT_FLOAT_EQ(list->StripPosition(), expected);
}

TEST_F(DynamicUnlimitedListTest, ADragFollowsThePointerAndAStillReleaseReportsLater) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->StartInit(5, Updates(), Reports());
    Frames(1);
    const float start = list->StripPosition();
    // Through the event system: a press in the view, a drag past the threshold, then moves.
    events->PointerDown({200, 300});
    EXPECT_TRUE(list->isPointerDown());
    events->PointerMove({200, 320});
    EXPECT_TRUE(list->isBeginDrag());
    // The drag begins at the place where the threshold was passed, so the 20 units spent on
    // getting there do not move the strip.
    EXPECT_FLOAT_EQ(list->StripPosition(), start);
    events->PointerMove({200, 345});
    EXPECT_FLOAT_EQ(list->StripPosition(), start + 25);
    // Going from 345 back to 330 takes 15 off again; the 5 units sideways do not count in a
    // vertical list.
    events->PointerMove({205, 330});
    EXPECT_FLOAT_EQ(list->StripPosition(), start + 10);
    events->PointerUp({205, 330});
    EXPECT_FALSE(list->isBeginDrag());
    EXPECT_FALSE(list->isPointerDown());
    EXPECT_EQ(list->runningGlides(), 0u);  // nothing moved since the last drag: no glide
    // Two frames are 0.033 s, short of the 0.05 s delay. Two more make 0.067 s, and the report is
    // out.
    Frames(2);
    EXPECT_TRUE(reports.empty());
    Frames(2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::pair<int, std::string>{0, "0"}));  // a = 0.1
    ExpectWindow(list);
}

TEST_F(DynamicUnlimitedListTest, ReleaseMovementFlingsTheStrip) {
    struct Case {
        float release;  // pointer movement after the last drag event
        // Signed distance the strip travels after the release. A movement of 10 gives 200 units
        // over 200 / 500 = 0.4 s, or 24 frames; 3000 units would take 6 s and are cut to 4 s.
        float fling;
        int frames;
    };
    // fling = 20 x the movement, over |fling| / 500 s, at most 4 s.
    for (const Case& c : {Case{10, 200, 24}, Case{-25, -500, 60}, Case{150, 3000, 240}}) {
        auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
        list->StartInit(5, Updates(), Reports());
        Press(list, {200, 300});
        DragTo(list, {200, 330});
        // Taken before the release, whose movement is not also applied as a drag: the strip ends
        // at this position plus the fling alone.
        const float afterDrag = list->StripPosition();
        ReleaseAt(list, {200, 330 + c.release});
        EXPECT_EQ(FramesUntilRest(list), c.frames) << c.release;
        EXPECT_FLOAT_EQ(list->StripPosition(), afterDrag + c.fling) << c.release;
        Frames(5);
        EXPECT_EQ(reports.size(), 1u);
        reports.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, WithAlignmentEveryDragEndsOnAWholeCell) {
    struct Case {
        UnlimitedType type;
        // Signed distances along the scroll axis. A drag of 37 with a release of -13 has the
        // pointer turn back as it lets go.
        float drag, release;
    };
    const Case cases[] = {
        {UnlimitedType::Vertical, 30, 10},  {UnlimitedType::Vertical, 37, -13}, {UnlimitedType::Vertical, -260, 3},
        {UnlimitedType::Vertical, 49, 0},   {UnlimitedType::Vertical, 51, 0},   {UnlimitedType::Horizontal, 30, 10},
        {UnlimitedType::Horizontal, -77, 0}, {UnlimitedType::Horizontal, 140, -6},
    };
    for (const Case& c : cases) {
        const bool vertical = c.type == UnlimitedType::Vertical;
        auto* list = MakeList(c.type, vertical ? Vector2{300, 400} : Vector2{400, 300}, {100, 100}, {10, 10});
        list->StartInit(5, true, Updates(), Reports());
        EXPECT_TRUE(list->isAlignItems());
        const Vector2 from{250, 300};
        // A unit vector along the scroll axis lets the same numbers drive both directions.
        const Vector2 along = vertical ? Vector2{0, 1} : Vector2{1, 0};
        Press(list, from);
        DragTo(list, from + along * c.drag);
        ReleaseAt(list, from + along * (c.drag + c.release));
        FramesUntilRest(list);
        Frames(5);
        const float a = list->FocusCoordinate();
        SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + " drag " + std::to_string(c.drag));
        // Checks that the strip rests on a whole cell, not on which one. The expected report below
        // is therefore built from the place where it stopped.
        EXPECT_NEAR(a, std::nearbyint(a), 1e-4f);
        ASSERT_EQ(reports.size(), 1u);
        const int r = static_cast<int>(std::nearbyint(a));
        // The resting index may be negative, as after dragging a vertical strip by -260, so the
        // item goes through Mod while the cell name keeps its sign.
        EXPECT_EQ(reports[0], (std::pair<int, std::string>{Mod(r, 5), std::to_string(r)}));
        reports.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, ADragKillsRunningGlides) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->navigateType = NavigateType::Forward;
    list->StartInit(100, Updates(), Reports());
    list->NavigateTo(40);
    list->NavigateTo(60);  // a second glide runs alongside
    EXPECT_EQ(list->runningGlides(), 2u);
    Frames(10);
    events->PointerDown({200, 300});
    events->PointerMove({200, 320});
    events->PointerMove({200, 340});
    EXPECT_EQ(list->runningGlides(), 0u);
    const float held = list->StripPosition();
    // 200 frames outlast the default limit of 2 s, so a surviving glide would have moved the strip
    // or reported by then. The pointer is still down, so no release report is due either.
    Frames(200);
    EXPECT_FLOAT_EQ(list->StripPosition(), held);
    EXPECT_TRUE(reports.empty());  // killed glides do not complete
}

TEST_F(DynamicUnlimitedListTest, PointerEventsWaitForInitialisation) {
    GameObject* canvas = MakeCanvas();
    view = MakeNode("List", canvas, {100, 100, 300, 400});
    auto* list = view->AddComponent<DynamicUnlimitedList>();  // no strip, no template
    // Without strip and template the list cannot set itself up, so StartInit has no effect and the
    // pointer handlers must stay idle too.
    list->StartInit(5, Updates());
    EXPECT_FALSE(list->isInit());
    events->PointerDown({200, 300});
    events->PointerMove({200, 340});
    EXPECT_FALSE(list->isPointerDown());
    EXPECT_FALSE(list->isBeginDrag());
    events->PointerUp({200, 340});
    Frames(3);
    EXPECT_TRUE(updates.empty());
}

TEST_F(DynamicUnlimitedListTest, GlidesDieWithTheComponent) {
    auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
    list->navigateType = NavigateType::Forward;
    list->StartInit(100, Updates(), Reports());
    // Fetched first, because `list` dangles after the Destroy below. The strip is an object of its
    // own and outlives the component.
    RectTransform* strip = list->content.Get();
    list->NavigateTo(40);
    Frames(10);
    GameObject::Destroy(list, engine::DestroyMode::Immediate);
    const float held = strip->anchoredPosition().y;
    Frames(200);
    EXPECT_FLOAT_EQ(strip->anchoredPosition().y, held);
    EXPECT_TRUE(reports.empty());
}

TEST_F(DynamicUnlimitedListTest, HooksOfAnOwnerThatIsGoneAreSkipped) {
    for (bool ownerGone : {false, true}) {
        GameObject* page = GameObject::Create("Page");
        auto* list = MakeList(UnlimitedType::Vertical, {300, 400});
        list->navigateType = NavigateType::Forward;
        // Given an owner, a ListItemHook is tied to that object's life: once the page is
        // destroyed, the function is no longer called.
        list->StartInit(5, ListItemHook(page, [this](int32_t i, RectTransform* cell) {
                            updates.emplace_back(i, cell->gameObject()->name());
                        }),
                        ListItemHook(page, [this](int32_t i, RectTransform* cell) {
                            reports.emplace_back(i, cell ? cell->gameObject()->name() : "");
                        }));
        list->NavigateTo(2);
        FramesUntilRest(list);
        updates.clear();
        // The page goes when the glide is over but the report, due 0.05 s later, is still pending,
        // so that pending call is the one to be skipped.
        if (ownerGone) GameObject::Destroy(page, engine::DestroyMode::Immediate);
        Frames(5);
        EXPECT_EQ(reports.size(), ownerGone ? 0u : 1u);
        // 300 units are three steps, so three cells are refilled as long as the owner lives.
        MoveStrip(list, 300);
        Frames(1);
        EXPECT_EQ(updates.size(), ownerGone ? 0u : 3u);
        reports.clear();
        updates.clear();
        GameObject::Destroy(view->parent(), engine::DestroyMode::Immediate);
        // The page is no child of the canvas and needs its own Destroy, unless this round has
        // already done it.
        if (!ownerGone) GameObject::Destroy(page, engine::DestroyMode::Immediate);
    }
}

TEST_F(DynamicUnlimitedListTest, ReadsItsSettingsFromADescription) {
    GameObject* canvas = MakeCanvas();
    // In nested braces nlohmann makes an object when every element is a pair starting with a
    // string, and an array otherwise. The additional brace level around a single component or
    // child is what makes it a list of one.
    const nlohmann::json description = {
        {"name", "List"},
        {"components",
         {{{"type", "RectTransform"}, {"fields", {{"sizeDelta", {500, 300}}}}},
          {{"type", "DynamicUnlimitedList"},
           {"fields",
            {{"content", {{"ref", "Content"}}},
             {"itemTemplate", {{"ref", "Content/Item"}}},
             {"unlimitedType", "Horizontal"},
             {"navigateType", "Backward"},
             {"easeType", "Linear"},
             {"cellSize", {120, 80}},
             {"spacing", {5, 0}}}}}}},
        {"children",
         {{{"name", "Content"},
           {"components", {{{"type", "RectTransform"}}}},
           {"children", {{{"name", "Item"}, {"components", {{{"type", "RectTransform"}}}}}}}}}}};
    GameObject* object = engine::SceneReader::BuildObject(description, canvas, {});
    auto* list = object->GetComponent<DynamicUnlimitedList>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isInit());  // set up as it came to life
    EXPECT_EQ(list->unlimitedType, UnlimitedType::Horizontal);
    EXPECT_EQ(list->navigateType, NavigateType::Backward);
    EXPECT_EQ(list->easeType, engine::Ease::Linear);
    EXPECT_FLOAT_EQ(list->curItemDis(), 125);
    // Half the view of 500 less one step of 120 + 5. The value is ready before StartInit is
    // called.
    EXPECT_FLOAT_EQ(list->startBirthPos(), 250 - 125);
    list->StartInit(4, Updates());
    EXPECT_EQ(list->rectList().size(), 9u);  // 120 + 4 * 125 >= 500
    list->NavigateTo(1);
    FramesUntilRest(list);
    // Backward from focus 0 to item 1 of 4 ends at 1 - 4 = -3.
    EXPECT_FLOAT_EQ(list->FocusCoordinate(), -3);
}

} // namespace
