#pragma once

#include "engine/anim/Ease.h"
#include "engine/anim/Tween.h"
#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/RectTransform.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace hub {

enum class UnlimitedType { Horizontal = 0, Vertical = 1 };
enum class NavigateType { Nearby = 0, Forward = 1, Backward = 2 };

// An owner's hook of the list: (data index, cell). A hook given an owner runs only while that
// owner lives, so a page that is gone is never called back through a lambda that captured it;
// a hook without one always runs.
class ListItemHook {
public:
    using Function = std::function<void(int32_t dataIndex, engine::RectTransform* cell)>;

    ListItemHook() = default;
    ListItemHook(std::nullptr_t) {}
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, ListItemHook> && !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                 std::is_invocable_v<F&, int32_t, engine::RectTransform*>)
    ListItemHook(F function) : function_(std::move(function)) {}
    template <class F>
        requires std::is_invocable_v<F&, int32_t, engine::RectTransform*>
    ListItemHook(const engine::Object* owner, F function)
        : function_(std::move(function)), owner_(owner ? owner->instanceId() : 0), owned_(true) {}

    // Set, and bound to a live owner when it was given one.
    bool Callable() const { return function_ && (!owned_ || (owner_ != 0 && engine::Object::FindById(owner_))); }
    explicit operator bool() const { return static_cast<bool>(function_); }
    void operator()(int32_t dataIndex, engine::RectTransform* cell) const { function_(dataIndex, cell); }

private:
    Function function_;
    engine::ObjectId owner_ = 0;
    bool owned_ = false;
};

// An endless, cyclic strip of `length` data items along one axis: cell number r shows item
// r mod length for every integer r, negative ones included, so the user scrolls for ever either
// way. Only a fixed set of cells exists (enough to cover the view plus two on each side); as the
// strip moves, the cells that leave the window are moved to the indices that enter it and the
// owner refills them. The owner can glide the strip to an item (nearest, next or previous
// occurrence, optionally after extra full cycles); after a drag the strip flings on and may snap
// to whole cells.
//
// Geometry, along the axis (y for a vertical list, x for a horizontal one): the strip `content`
// is a child of the view (this component's rectangle) anchored at its top-left corner, and P is
// its anchored position; the cells are anchored at the strip's top-left corner with their pivots
// at their centres, cell r at y = -(step * r + cellSize / 2) or x = step * r + cellSize / 2,
// where step is cell size + spacing. With P at startBirthPos, cell 0 is in the focus slot (the
// slot that ends one gap before the view's middle line); the focus coordinate a = (P -
// startBirthPos) / step (vertical) or (startBirthPos - P) / step (horizontal) names the cell in
// it. Forward is increasing a. All of this is computed in single precision.
//
// Main thread only. Glides run on unscaled time and die with the component.
class DynamicUnlimitedList : public engine::Component,
                             public engine::IPointerDownHandler,
                             public engine::IPointerUpHandler,
                             public engine::IPointerEnterHandler,
                             public engine::IPointerExitHandler,
                             public engine::IBeginDragHandler,
                             public engine::IDragHandler,
                             public engine::IEndDragHandler {
public:
    // Settings, from the layout or set by the owner before StartInit.
    engine::ObjectRef<engine::RectTransform> content;
    engine::ObjectRef<engine::RectTransform> itemTemplate;
    UnlimitedType unlimitedType = UnlimitedType::Vertical;
    NavigateType navigateType = NavigateType::Nearby;
    engine::Ease easeType = engine::Ease::OutExpo;
    engine::Vector2 cellSize{100, 100};
    engine::Vector2 spacing{0, 0};

    // Lays out the cells for `length` items (a length <= 0 is ignored): cells -2 ... n + 2, n
    // the fewest more steps after one cell that cover the view, reusing the strip's children and
    // destroying the ones left over; each gets its name (the index in decimal), its place and a
    // call of the update hook. The strip itself does not move. A step (cell size + spacing) that
    // is not above 0 is refused with an error line: no number of cells would cover the view.
    void StartInit(int32_t length, ListItemHook updateCallBack) { Init(length, false, std::move(updateCallBack), {}); }
    void StartInit(int32_t length, std::same_as<bool> auto isAlignItems, ListItemHook updateCallBack) {
        Init(length, isAlignItems, std::move(updateCallBack), {});
    }
    void StartInit(int32_t length, ListItemHook updateCallBack, ListItemHook dragEndCallBack) {
        Init(length, false, std::move(updateCallBack), std::move(dragEndCallBack));
    }
    void StartInit(int32_t length, std::same_as<bool> auto isAlignItems, ListItemHook updateCallBack,
                   ListItemHook dragEndCallBack) {
        Init(length, isAlignItems, std::move(updateCallBack), std::move(dragEndCallBack));
    }

    // Glides so that data item `lenIdx` reaches the focus slot by the rule of navigateType,
    // after `rollerCount` extra full cycles (none when negative), in |distance| / 1000 seconds
    // but at most `defMaxTime` (no limit when negative). Ignored before StartInit or for an index
    // outside [0, length). When the glide ends, the drag-end report follows.
    void NavigateTo(int32_t lenIdx) { Navigate(lenIdx, 0, 2.0f); }
    void NavigateTo(int32_t lenIdx, float defMaxTime) { Navigate(lenIdx, 0, defMaxTime); }
    // So that a plain 0.5 names seconds too, rather than being ambiguous between the two above.
    void NavigateTo(int32_t lenIdx, double defMaxTime) { Navigate(lenIdx, 0, static_cast<float>(defMaxTime)); }
    void NavigateTo(int32_t lenIdx, int32_t rollerCount) { Navigate(lenIdx, rollerCount, 2.0f); }
    void NavigateTo(int32_t lenIdx, int32_t rollerCount, float defMaxTime) { Navigate(lenIdx, rollerCount, defMaxTime); }

    // The set-up of the view, the strip and the template; runs when the component comes to life
    // and again at each StartInit, and does nothing once done or while the strip or the template
    // is missing.
    void InitData();

    // A glide of a float from `startValue` to `endValue` over `time` seconds of unscaled time with
    // `ease`; `updateValue` gets each value, `complete` (may be empty) runs at the end. The glide
    // is listed until it completes or is removed.
    using GlideStep = std::function<void(float value, engine::Tween* glide)>;
    using GlideDone = std::function<void(engine::Tween* glide)>;
    engine::TweenHandle ShowUpdate(float startValue, float endValue, float time, GlideStep updateValue,
                                   GlideDone complete, engine::Ease ease);
    // With isDestroy, kills every listed glide (without completing) and empties the list;
    // otherwise kills and unlists `glide` when it is listed.
    void RemoveTween(const engine::Tween* glide, bool isDestroy);

    // The target rules, on focus coordinates, for data item k of L items. Forward: at or ahead
    // of a; Backward: at or behind it; each within one cycle, ties decided at 1/10000 of a cycle.
    static float ForwardTarget(float a, int32_t L, int32_t k);
    static float BackwardTarget(float a, int32_t L, int32_t k);
    // The nearer of the two, by the rules of a vertical or a horizontal list, with `rc` extra
    // cells (length x rollerCount) added forward or taken backward.
    static float NearbyTarget(float a, int32_t L, int32_t k, float rc, bool vertical);

    // State, for owners and tests.
    int32_t length() const { return length_; }
    bool isInit() const { return isInit_; }
    bool isAlignItems() const { return isAlignItems_; }
    bool isPointerDown() const { return isPointerDown_; }
    bool isBeginDrag() const { return isBeginDrag_; }
    float startBirthPos() const { return startBirthPos_; }
    int32_t newItemIdx() const { return newItemIdx_; }
    int32_t oldItemIdx() const { return oldItemIdx_; }
    float beginDragPos() const { return beginDragPos_; }
    float oldDragPos() const { return oldDragPos_; }
    engine::Vector2 posVe2() const { return posVe2_; }
    bool isVertical() const { return unlimitedType == UnlimitedType::Vertical; }
    float curCellSize() const { return isVertical() ? cellSize.y : cellSize.x; }
    float curSpacing() const { return isVertical() ? spacing.y : spacing.x; }
    float curItemDis() const { return curCellSize() + curSpacing(); }
    float curItemLength() const;
    // The live cells in recycling order (least recently placed first).
    std::vector<engine::RectTransform*> rectList() const;
    size_t runningGlides() const { return lTween_.size(); }
    // The strip's position along the axis (P), and the focus coordinate a.
    float StripPosition() const;
    float FocusCoordinate() const;
    // Data index of cell index r: r mod length, non-negative.
    int32_t DataIndex(int32_t r) const;

    void Awake() override;
    void Update() override;
    void OnDestroy() override;

    void OnPointerDown(engine::PointerEventData& eventData) override;
    void OnPointerUp(engine::PointerEventData& eventData) override;
    void OnPointerEnter(engine::PointerEventData&) override {}
    void OnPointerExit(engine::PointerEventData&) override {}
    void OnBeginDrag(engine::PointerEventData& eventData) override;
    void OnDrag(engine::PointerEventData& eventData) override;
    void OnEndDrag(engine::PointerEventData& eventData) override;

    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
    void RemapReferences(const engine::ReferenceMap& map) override;

private:
    void Init(int32_t length, bool isAlignItems, ListItemHook updateCallBack, ListItemHook dragEndCallBack);
    void Navigate(int32_t lenIdx, int32_t rollerCount, float defMaxTime);

    // Re-places the cells of the window that starts two before `newItemIdx` and hands the cells
    // outside it to the indices without a cell, oldest first.
    void UpdataItemIdx(int32_t newItemIdx, bool isVertical);
    void UpdatePosition(engine::RectTransform* rect, int32_t idx, bool isVertical, bool isUpdatePos);
    float CellPosition(int32_t r) const;
    float PositionOf(float focus) const;
    void SetStripPosition(float p);

    // Converts the primary pointer's screen position into the view's plane (into posVe2).
    bool isDragSuccess();
    float PointerAxis() const { return isVertical() ? posVe2_.y : posVe2_.x; }
    void DragEndMove();
    // Schedules the report of the item in the focus slot 0.05 seconds from now.
    void DragEndCallBack();
    void UpdateDragEndCallBack();
    engine::Routine ReportLater();

    int32_t length_ = 0;
    float startBirthPos_ = 0;
    int32_t newItemIdx_ = 0;
    int32_t oldItemIdx_ = 0;
    bool isInit_ = false;
    bool isPointerDown_ = false;
    bool isBeginDrag_ = false;
    bool isAlignItems_ = false;
    bool windowStale_ = false;  // StartInit laid the cells out afresh: the next step re-places them
    float beginDragPos_ = 0;
    float oldDragPos_ = 0;
    engine::Vector2 posVe2_;
    engine::Vector2 curContentPos_;
    ListItemHook updateCallBack_;
    ListItemHook dragEndCallBack_;
    engine::ObjectRef<engine::RectTransform> view_;
    std::vector<engine::ObjectRef<engine::RectTransform>> rectList_;
    std::vector<int32_t> keyList_;
    // The list's own glides. A copy of the list starts with none: they move the original.
    struct GlideList : std::vector<engine::TweenHandle> {
        GlideList() = default;
        GlideList(const GlideList&) : std::vector<engine::TweenHandle>() {}
        GlideList& operator=(const GlideList&) {
            clear();
            return *this;
        }
    };
    GlideList lTween_;
};

} // namespace hub
