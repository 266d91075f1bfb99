/*
 * Scrolls an endless cyclic list with a small pool of cells by moving only the strip and
 * re-placing cells behind it. Init builds the pool; drags, flings and glides then just set the
 * strip's anchored position, and Update compares it with the last one seen and shifts the window
 * of cell indices to match. A cell's object name is its index in decimal, and both the recycling
 * and the drag-end report find cells by that name, so nothing else may rename them. The order of
 * rectList_ also matters, because recycling takes cells from its front. InitData must have
 * succeeded before input, navigation or Update has any effect.
 */
#include "hub/ui/DynamicUnlimitedList.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EnumField.h"
#include "engine/ui/Input.h"
#include "engine/ui/LayoutElement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace hub {

HUBKIT_REGISTER_COMPONENT(DynamicUnlimitedList, "DynamicUnlimitedList");

namespace {

constexpr float kFixedPoint = 10000.0f;
constexpr double kReportDelay = 0.05;

// Round to nearest, ties to even, saturated into 32 bits (a strip flung absurdly far keeps
// counting cells instead of wrapping).
int32_t RoundToInt(float value) {
    const float r = std::nearbyint(value);
    // The comparison is negated so that NaN, which fails every comparison, lands in this branch
    // too and becomes 0.
    if (!(r > static_cast<float>(std::numeric_limits<int32_t>::min()))) {
        return std::isnan(r) ? 0 : std::numeric_limits<int32_t>::min();
    }
    // The largest int32_t has no exact float and rounds up to 2147483648, so equality must
    // saturate as well: casting that value would be undefined.
    if (r >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The values both target rules start from: the cycle a lies in and the fraction of it.
struct Cycle {
    float L, d, E, Fk, Gk;
};

// fmod keeps the sign of a, so d is the cycle boundary on the side of 0 and E counts away from 0
// in ten-thousandths. With L = 4 and k = 3, a = 5 gives d = 4, E = 2500, Fk = 7500 and Gk = 2500;
// a = -5 gives d = -4 and the same E. The caller must pass a length above 0.
Cycle CycleOf(float a, int32_t length, int32_t k) {
    Cycle c{};
    c.L = static_cast<float>(length);
    const float q = a / c.L;
    const float b = std::fmod(q, 1.0f);
    c.d = (q - b) * c.L;
    c.E = std::trunc(std::fabs(b) * kFixedPoint);
    c.Fk = std::trunc(static_cast<float>(k) * kFixedPoint / c.L);
    c.Gk = std::trunc(static_cast<float>(length - k) * kFixedPoint / c.L);
    return c;
}

} // namespace

// ---- Target rules

float DynamicUnlimitedList::ForwardTarget(float a, int32_t L, int32_t k) {
    const Cycle c = CycleOf(a, L, k);
    const float kf = static_cast<float>(k);
    if (k == 0) {
        if (a == 0) return 0;
        return a > 0 ? c.d + c.L : c.d;
    }
    if (a == 0) return kf;
    // Past item k within this cycle, the next cycle's occurrence is taken. With L = 4 and k = 3, a
    // = 5 gives 7, while a = 7.5 has E = 8750 > 7500 and gives 11.
    if (a > 0) return c.E > c.Fk ? c.d + c.L + kf : c.d + kf;
    // Below 0 the fraction runs backward from d, and item k of the cycle behind lies L - k cells
    // from d, hence Gk rather than Fk. For a = -5, L = 4 and k = 3, E equals Gk and the result is
    // -5, so the strip stays put.
    return c.E >= c.Gk ? c.d - c.L + kf : c.d + kf;
}

float DynamicUnlimitedList::BackwardTarget(float a, int32_t L, int32_t k) {
    const Cycle c = CycleOf(a, L, k);
    const float kf = static_cast<float>(k);
    if (k == 0) {
        if (a == 0) return 0;
        return a > 0 ? c.d : c.d - c.L;
    }
    // At 0 the occurrence ahead is k itself, so the one behind is a cycle earlier: k = 3 with L =
    // 4 gives -1.
    if (a == 0) return kf - c.L;
    if (a > 0) return c.E > c.Fk ? c.d + kf : c.d - c.L + kf;
    // One boundary further back than the positive case. With L = 4 and k = 3, a = -6.5 gives d =
    // -4 and E = 6250 > 2500, so the target is -4 - 8 + 3 = -9; the occurrence at -5 would lie
    // ahead.
    return c.E > c.Gk ? c.d - 2 * c.L + kf : c.d - c.L + kf;
}

float DynamicUnlimitedList::NearbyTarget(float a, int32_t L, int32_t k, float rc, bool vertical) {
    const float Lf = static_cast<float>(L);
    const float kf = static_cast<float>(k);
    const float r = std::nearbyint(a);
    const float m = std::fmod(r, Lf);
    if (vertical) {
        if (m == 0) {
            // Resting exactly on a cycle start, the strip goes k cells ahead however large k is.
            // The horizontal branch does the same but takes the extra cycles backward.
            if (r == a) return r + kf + rc;
            // Slightly off a cycle start, the side is chosen by which way a deviates, not by k;
            // the horizontal branch chooses the opposite side.
            return r < a ? BackwardTarget(a, L, k) - rc : ForwardTarget(a, L, k) + rc;
        }
        // Cells to travel backward and forward from the rounded position, each raised by one
        // length when negative. With m = 1, L = 8 and k = 3, db is -2 + 8 = 6 and df is 2, so the
        // forward rule applies. Equal distances go backward. The extra cycles follow the chosen
        // direction, so they never cancel the move.
        float db = m - kf;
        if (db < 0) db += Lf;
        float df = kf - m;
        if (df < 0) df += Lf;
        return db <= df ? BackwardTarget(a, L, k) - rc : ForwardTarget(a, L, k) + rc;
    }
    if (m == 0) {
        if (r == a) return r + kf - rc;
        return r < a ? ForwardTarget(a, L, k) + rc : BackwardTarget(a, L, k) - rc;
    }
    float db = -m - kf;
    if (db < 0) db += Lf;
    float df = kf + m;
    if (df < 0) df += Lf;
    return db >= df ? BackwardTarget(a, L, k) - rc : ForwardTarget(a, L, k) + rc;
}

// ---- Geometry

float DynamicUnlimitedList::curItemLength() const {
    const engine::RectTransform* view = view_.Get();
    // Before InitData has bound view_, the component's own rectangle answers instead, and it is
    // the same one InitData will bind.
    if (!view) view = gameObject() ? gameObject()->GetComponent<engine::RectTransform>() : nullptr;
    if (!view) return 0;
    const engine::Rect r = view->rect();
    return isVertical() ? r.height : r.width;
}

float DynamicUnlimitedList::StripPosition() const {
    const engine::RectTransform* strip = content.Get();
    if (!strip) return 0;
    const engine::Vector2 p = strip->anchoredPosition();
    return isVertical() ? p.y : p.x;
}

void DynamicUnlimitedList::SetStripPosition(float p) {
    engine::RectTransform* strip = content.Get();
    if (!strip) return;
    engine::Vector2 position = strip->anchoredPosition();
    (isVertical() ? position.y : position.x) = p;
    strip->SetAnchoredPosition(position);
}

// Higher cells come into focus as a vertical strip moves up but as a horizontal one moves left,
// hence the swapped subtraction. A vertical list with start -150 and step 100 has focus 4 at P =
// 250. PositionOf is the inverse, and the two must change together.
float DynamicUnlimitedList::FocusCoordinate() const {
    const float p = StripPosition();
    return isVertical() ? (p - startBirthPos_) / curItemDis() : (startBirthPos_ - p) / curItemDis();
}

float DynamicUnlimitedList::PositionOf(float focus) const {
    return isVertical() ? startBirthPos_ + focus * curItemDis() : startBirthPos_ - focus * curItemDis();
}

// With cell size 100 and spacing 10, cell -1 has centre -110 + 50 = -60, so in a vertical list it
// stands at y = +60, above the strip's origin.
float DynamicUnlimitedList::CellPosition(int32_t r) const {
    const float centre = curItemDis() * static_cast<float>(r) + curCellSize() / 2;
    return isVertical() ? -centre : centre;
}

int32_t DynamicUnlimitedList::DataIndex(int32_t r) const {
    if (length_ <= 0) return 0;
    // The remainder takes the sign of r, so negative cells need one length added: r = -1 with 5
    // items leaves -1 and shows item 4.
    const int64_t m = static_cast<int64_t>(r) % length_;
    return static_cast<int32_t>(m < 0 ? m + length_ : m);
}

std::vector<engine::RectTransform*> DynamicUnlimitedList::rectList() const {
    std::vector<engine::RectTransform*> cells;
    cells.reserve(rectList_.size());
    for (const auto& ref : rectList_)
        if (auto* cell = ref.Get()) cells.push_back(cell);
    return cells;
}

// ---- Set-up

void DynamicUnlimitedList::Awake() { InitData(); }

void DynamicUnlimitedList::InitData() {
    if (isInit_) return;
    engine::RectTransform* strip = content.Get();
    engine::RectTransform* cellTemplate = itemTemplate.Get();
    engine::RectTransform* view = gameObject() ? gameObject()->GetComponent<engine::RectTransform>() : nullptr;
    // isInit_ stays false here, so a later StartInit tries again once the references are set.
    if (!strip || !cellTemplate || !view) return;
    view_ = view;

    const engine::Rect viewRect = view->rect();
    // For a view 500 long and a step of 100 this is -150 vertically and 150 horizontally. Without
    // spacing, cell 0 then ends exactly at the middle, 250 from the view's edge.
    startBirthPos_ = isVertical() ? curItemDis() - viewRect.height / 2 : viewRect.width / 2 - curItemDis();

    const engine::Vector2 topLeft{0, 1};
    strip->SetAnchors(topLeft, topLeft);
    cellTemplate->SetAnchors(topLeft, topLeft);

    engine::GameObject* templateObject = cellTemplate->gameObject();
    templateObject->localPosition = engine::Vector3::zero();
    // Clones come from this zero-scaled template, which is why Init sets each new clone's scale
    // back to one.
    templateObject->localScale = engine::Vector3::zero();

    strip->SetSizeDelta({0, 0});
    strip->gameObject()->localPosition = engine::Vector3::zero();
    curContentPos_ = {0, 0};
    strip->SetAnchoredPosition(isVertical() ? engine::Vector2{0, startBirthPos_} : engine::Vector2{startBirthPos_, 0});

    // Every clone takes the cell size from the template, which sizes itself to it.
    auto* element = templateObject->GetComponent<engine::LayoutElement>();
    if (!element) element = templateObject->AddComponent<engine::LayoutElement>();
    element->preferredWidth = cellSize.x;
    element->preferredHeight = cellSize.y;
    auto* fitter = templateObject->GetComponent<engine::ContentSizeFitter>();
    if (!fitter) fitter = templateObject->AddComponent<engine::ContentSizeFitter>();
    fitter->horizontalFit = engine::FitMode::PreferredSize;
    fitter->verticalFit = engine::FitMode::PreferredSize;
    fitter->Fit();

    // Moved out to be the strip's sibling: Init treats the strip's children as reusable cells and
    // would otherwise take the template for one.
    templateObject->SetParent(strip->gameObject()->parent());
    templateObject->SetActive(false);
    isInit_ = true;
}

void DynamicUnlimitedList::Init(int32_t length, bool isAlignItems, ListItemHook updateCallBack,
                                ListItemHook dragEndCallBack) {
    InitData();
    if (length <= 0 || !isInit_) return;
    const float step = curItemDis();
    const float viewLength = curItemLength();
    // With a step that does not advance (or a view without an end) the count of cells that
    // cover the view would never end.
    if (!(step > 0) || !std::isfinite(viewLength)) {
        engine::Log::Error("DynamicUnlimitedList: StartInit refused: cell size + spacing is " + std::to_string(step) +
                           " along the list, it must be above 0");
        return;
    }
    engine::RectTransform* strip = content.Get();
    engine::RectTransform* cellTemplate = itemTemplate.Get();
    if (!strip || !cellTemplate) return;

    // State is replaced only after all the checks above, so a refused call leaves the previous
    // list and its hooks working.
    isAlignItems_ = isAlignItems;
    length_ = length;
    updateCallBack_ = std::move(updateCallBack);
    dragEndCallBack_ = std::move(dragEndCallBack);
    // Index 0 stands for a window that begins at -2, which is the one laid out below, so Update
    // re-places cells only if the strip calls for another index.
    newItemIdx_ = oldItemIdx_ = 0;

    // The fewest further steps after one cell that reach the view's length, in the same float
    // arithmetic as the test; the estimate only saves counting up from 0 in a long view.
    const float cell = curCellSize();
    int64_t n = 0;
    if (cell < viewLength) {
        n = std::max<int64_t>(0, static_cast<int64_t>(std::floor((viewLength - cell) / step)) - 1);
        while (n > 0 && cell + static_cast<float>(n - 1) * step >= viewLength) --n;
        while (cell + static_cast<float>(n) * step < viewLength) ++n;
    }
    // One first cell, n more to cover the view and two spare on each side. With step and cell size
    // 100 and a view of 450, n ends at 4 because 100 + 3 * 100 falls short, giving 9 cells, -2 to
    // 6.
    const int64_t count = n + 5;

    // A snapshot, since cloning adds children to the strip during the loop below. Children already
    // waiting for destruction are left out, or a second StartInit in the same frame could reuse
    // cells about to vanish.
    std::vector<engine::ObjectRef<engine::GameObject>> children;
    for (const auto& child : strip->gameObject()->children())
        if (!child->isPendingDestroy()) children.emplace_back(child.get());

    rectList_.clear();
    for (int64_t j = 0; j < count; ++j) {
        const int32_t r = static_cast<int32_t>(j - 2);
        // A child that the hook destroyed during the loop reads as null here and is replaced by a
        // clone. Reused children get a name, a place and activation, but keep their own scale and
        // anchors.
        engine::GameObject* object = j < static_cast<int64_t>(children.size()) ? children[j].Get() : nullptr;
        if (!object) {
            // Looked up again for each clone because the owner's hook has run in between and may
            // have destroyed the template or the strip.
            const engine::GameObject* source = itemTemplate.Get() ? itemTemplate->gameObject() : nullptr;
            engine::GameObject* parent = content.Get() ? content->gameObject() : nullptr;
            if (!source || !parent) return;
            object = engine::GameObject::Instantiate(*source, parent);
            object->localPosition = engine::Vector3::zero();
            object->localScale = engine::Vector3::one();
        }
        engine::RectTransform* node = object->GetComponent<engine::RectTransform>();
        if (!node) node = object->AddComponent<engine::RectTransform>();
        object->SetName(std::to_string(r));
        object->SetActive(true);
        node->SetAnchoredPosition(isVertical() ? engine::Vector2{0, CellPosition(r)}
                                               : engine::Vector2{CellPosition(r), 0});
        rectList_.emplace_back(node);
        // Called last, so the hook sees a cell that is already named, active, placed and listed.
        if (updateCallBack_.Callable()) updateCallBack_(DataIndex(r), node);
    }
    for (size_t j = static_cast<size_t>(count); j < children.size(); ++j)
        if (engine::GameObject* extra = children[j].Get()) engine::GameObject::Destroy(extra);
    // The cells now stand at -2 upward wherever the strip is; the next frame's step brings the
    // window to the strip even when it has not moved since the last StartInit.
    windowStale_ = true;
}

// ---- The window

void DynamicUnlimitedList::Update() {
    if (!isInit_) return;
    engine::RectTransform* strip = content.Get();
    if (!strip) return;
    const engine::Vector2 position = strip->anchoredPosition();
    const float dx = position.x - curContentPos_.x, dy = position.y - curContentPos_.y;
    // The limit is on the squared distance, so it skips moves below 0.00001 units. curContentPos_
    // is not updated on this path, so tiny moves add up until they count.
    if (dx * dx + dy * dy < 1e-10f && !windowStale_) return;
    windowStale_ = false;
    // This is measured from the view's leading edge, not from the focus slot: it names the cell
    // whose top or left edge is nearest that edge. With step 100 and P = -150, -1.5 rounds to -2
    // and the window starts at cell -4, although cell 0 is in focus.
    const float cells = (isVertical() ? position.y : position.x) / curItemDis();
    // Negated in 64 bits because the smallest int32_t has no positive counterpart.
    newItemIdx_ = isVertical() ? RoundToInt(cells) : Saturate(-static_cast<int64_t>(RoundToInt(cells)));
    if (newItemIdx_ != oldItemIdx_) {
        UpdataItemIdx(newItemIdx_, isVertical());
        oldItemIdx_ = newItemIdx_;
    }
    curContentPos_ = position;
}

// Works in two passes. The first moves each cell already inside the new window to the back of
// rectList_, which leaves the cells outside it at the front; the second gives those, in order, to
// the indices without a cell. With cells -2 to 6 and a new index of 1, cells -1 to 6 go to the
// back and cell -2 becomes cell 7, so one hook call is enough.
void DynamicUnlimitedList::UpdataItemIdx(int32_t newItemIdx, bool vertical) {
    const int64_t cells = static_cast<int64_t>(rectList_.size());
    keyList_.clear();
    for (int64_t s = 0; s < cells; ++s) {
        const int32_t i = Saturate(static_cast<int64_t>(newItemIdx) - 2 + s);
        const std::string name = std::to_string(i);
        engine::RectTransform* found = nullptr;
        for (const auto& ref : rectList_) {
            engine::RectTransform* cell = ref.Get();
            if (cell && cell->gameObject()->name() == name) {
                found = cell;
                break;
            }
        }
        // Done after the search loop has ended, because UpdatePosition reorders the vector being
        // searched.
        if (found) UpdatePosition(found, i, vertical, false);
        else keyList_.push_back(i);
    }
    for (int32_t i : keyList_) {
        // A cell destroyed by someone else has no place to take.
        while (!rectList_.empty() && !rectList_.front().Get()) rectList_.erase(rectList_.begin());
        if (rectList_.empty()) return;
        UpdatePosition(rectList_.front().Get(), i, vertical, true);
    }
}

// Places a cell and makes it the most recently used. The position is written in both cases;
// isUpdatePos tells whether the cell takes on a new index and so needs a new name and a refill by
// the owner.
void DynamicUnlimitedList::UpdatePosition(engine::RectTransform* rect, int32_t idx, bool vertical, bool isUpdatePos) {
    auto it = std::find(rectList_.begin(), rectList_.end(), engine::ObjectRef<engine::RectTransform>(rect));
    // Rotating by one moves this cell to the back and keeps the order of the others, on which the
    // recycling relies.
    if (it != rectList_.end()) std::rotate(it, it + 1, rectList_.end());
    else rectList_.emplace_back(rect);
    engine::Vector2 position = rect->anchoredPosition();
    (vertical ? position.y : position.x) = CellPosition(idx);
    rect->SetAnchoredPosition(position);
    if (!isUpdatePos) return;
    rect->gameObject()->SetName(std::to_string(idx));
    if (updateCallBack_.Callable()) updateCallBack_(DataIndex(idx), rect);
}

// ---- Navigation and glides

void DynamicUnlimitedList::Navigate(int32_t lenIdx, int32_t rollerCount, float defMaxTime) {
    if (!isInit_ || length_ <= 0 || lenIdx < 0 || lenIdx >= length_) return;
    // Length x cycles leaves 32 bits for long lists spun many times.
    const int64_t cycles = rollerCount < 0 ? 0 : static_cast<int64_t>(length_) * rollerCount;
    const float rc = static_cast<float>(cycles);
    const float a = FocusCoordinate();
    float target = 0;
    switch (navigateType) {
    case NavigateType::Forward: target = ForwardTarget(a, length_, lenIdx) + rc; break;
    case NavigateType::Backward: target = BackwardTarget(a, length_, lenIdx) - rc; break;
    case NavigateType::Nearby: target = NearbyTarget(a, length_, lenIdx, rc, isVertical()); break;
    }
    const float start = StripPosition();
    const float end = PositionOf(target);
    // Already at the target: no glide starts, and no drag-end report follows either.
    if (start == end) return;
    // A distance of 300 units takes 0.3 seconds; with a limit of 2, anything beyond 2000 units
    // just moves faster.
    float duration = std::fabs(end - start) / 1000.0f;
    if (defMaxTime >= 0 && duration > defMaxTime) duration = defMaxTime;
    ShowUpdate(
        start, end, duration, [this](float value, engine::Tween*) { SetStripPosition(value); },
        [this](engine::Tween*) { DragEndCallBack(); }, easeType);
}

engine::TweenHandle DynamicUnlimitedList::ShowUpdate(float startValue, float endValue, float time, GlideStep updateValue,
                                                     GlideDone complete, engine::Ease ease) {
    // The glide's own pointer, for the callbacks; filled in once the glide exists, before its
    // first step (which comes in the next frame).
    auto self = std::make_shared<engine::Tween*>(nullptr);
    engine::TweenHandle glide = engine::Tweens::To(
        [startValue] { return startValue; },
        [self, updateValue = std::move(updateValue)](float value) {
            if (updateValue) updateValue(value, *self);
        },
        endValue, time);
    // Targeting the component ends the glide with it even if OnDestroy never ran.
    glide.SetTarget(this).SetEase(ease).SetUpdate(engine::UpdateMode::Unscaled);
    glide.OnComplete([this, self, complete = std::move(complete)] {
        auto it = std::find_if(lTween_.begin(), lTween_.end(), [&](const engine::TweenHandle& h) { return h.get() == *self; });
        // Unlisted before complete runs, so that callback no longer finds this glide in the list
        // and can start another.
        if (it != lTween_.end()) lTween_.erase(it);
        if (complete) complete(*self);
    });
    *self = glide.get();
    if (glide) lTween_.push_back(glide);
    return glide;
}

void DynamicUnlimitedList::RemoveTween(const engine::Tween* glide, bool isDestroy) {
    if (isDestroy) {
        // Taken out first: a killed glide calls nothing, but the list must be empty whatever.
        GlideList glides;
        glides.swap(lTween_);
        for (auto& handle : glides) handle.Kill(engine::KillMode::Stop);
        return;
    }
    auto it = std::find_if(lTween_.begin(), lTween_.end(), [&](const engine::TweenHandle& h) { return h.get() == glide; });
    if (it == lTween_.end()) return;
    // Copied before the erase, which destroys the listed handle that the iterator points to.
    engine::TweenHandle handle = *it;
    lTween_.erase(it);
    handle.Kill(engine::KillMode::Stop);
}

// ---- Pointer handling

bool DynamicUnlimitedList::isDragSuccess() {
    // The primary pointer's position, not the event's own. The press event's camera is none on
    // our screen-space canvases, so the point converts without one.
    const engine::RectTransform* view = view_.Get();
    if (!view) return false;
    const std::optional<engine::Vector2> local = view->TryScreenToLocalPoint(engine::Input::mousePosition());
    // When the conversion fails, posVe2_ keeps the last good point and the callers skip their
    // step.
    if (!local) return false;
    posVe2_ = *local;
    return true;
}

void DynamicUnlimitedList::OnPointerDown(engine::PointerEventData&) {
    if (!isInit_) return;
    isPointerDown_ = true;
}

void DynamicUnlimitedList::OnPointerUp(engine::PointerEventData&) {
    if (!isInit_) return;
    // isBeginDrag_ is left for OnEndDrag to clear. OnEndDrag does not test the pressed flag, so
    // the fling still happens when the release is delivered first.
    isPointerDown_ = false;
}

void DynamicUnlimitedList::OnBeginDrag(engine::PointerEventData&) {
    if (!isInit_ || !isPointerDown_) return;
    isBeginDrag_ = true;
    if (isDragSuccess()) beginDragPos_ = oldDragPos_ = PointerAxis();
}

void DynamicUnlimitedList::OnDrag(engine::PointerEventData&) {
    if (!isInit_ || !isPointerDown_ || !isBeginDrag_) return;
    if (!isDragSuccess()) return;
    // The running glides must end here, or they would go on writing the strip position against the
    // pointer.
    RemoveTween(nullptr, true);
    oldDragPos_ = beginDragPos_;
    const float pointer = PointerAxis();
    // The strip moves by the pointer's change, not to the pointer, so it does not jump when
    // grabbed: from 40 to 55 shifts it by 15.
    SetStripPosition(StripPosition() + (pointer - beginDragPos_));
    beginDragPos_ = pointer;
}

void DynamicUnlimitedList::OnEndDrag(engine::PointerEventData&) {
    if (!isInit_) return;
    isBeginDrag_ = false;
    if (!isDragSuccess()) return;
    // The fling is measured from the last handled drag step to the release, so a pointer held
    // still before letting go gives none.
    oldDragPos_ = beginDragPos_;
    beginDragPos_ = PointerAxis();
    DragEndMove();
}

void DynamicUnlimitedList::DragEndMove() {
    // The last pointer movement, twenty-fold, is how far the strip flings on.
    const float fling = (beginDragPos_ - oldDragPos_) * 20.0f;
    const float start = StripPosition();
    float end = start + fling;
    if (isAlignItems_) {
        const float step = curItemDis();
        // Snaps to a whole number of steps from the start position, so the focus coordinate ends
        // up whole. With start -150 and step 100, an end of 277 gives 4.27, rounds to 4 and
        // becomes 250.
        end = startBirthPos_ + step * std::nearbyint((end - startBirthPos_) / step);
    }
    // A drag that leaves nothing to glide still has to report its item.
    if (end == start) {
        DragEndCallBack();
        return;
    }
    // Based on the fling before snapping: 12 units of last movement fling 240 and take 0.48
    // seconds, and the cap is reached at a fling of 2000. A move that only snaps, with no fling,
    // gets a time of 0.
    const float time = std::min(std::fabs(fling) / 500.0f, 4.0f);
    ShowUpdate(
        start, end, time, [this](float value, engine::Tween*) { SetStripPosition(value); },
        [this](engine::Tween*) { DragEndCallBack(); }, engine::Ease::OutExpo);
}

void DynamicUnlimitedList::DragEndCallBack() { StartRoutine(ReportLater()); }

engine::Routine DynamicUnlimitedList::ReportLater() {
    co_await engine::WaitForSeconds(kReportDelay);
    // The item is worked out after the wait, so if the strip has moved meanwhile, the report names
    // what is in focus then.
    UpdateDragEndCallBack();
}

void DynamicUnlimitedList::UpdateDragEndCallBack() {
    if (!dragEndCallBack_.Callable()) return;
    const int32_t i = RoundToInt(FocusCoordinate());
    engine::RectTransform* cell = nullptr;
    // Stays null when no child bears the focused index; the hook is called even so and must cope
    // with a null cell. Children waiting for destruction are passed over because a leftover cell
    // can still carry the same name.
    if (engine::RectTransform* strip = content.Get()) {
        const std::string name = std::to_string(i);
        for (const auto& child : strip->gameObject()->children())
            if (!child->isPendingDestroy() && child->name() == name) {
                cell = child->GetComponent<engine::RectTransform>();
                break;
            }
    }
    dragEndCallBack_(DataIndex(i), cell);
}

// ---- Lifecycle and descriptions

void DynamicUnlimitedList::OnDestroy() {
    // Glides go first, since their callbacks hold this component and move the strip released
    // below.
    RemoveTween(nullptr, true);
    keyList_.clear();
    rectList_.clear();
    content.Reset();
    itemTemplate.Reset();
    view_.Reset();
    updateCallBack_ = {};
    dragEndCallBack_ = {};
}

// Fields absent from the description keep their current values, and a bad easeType is only logged,
// so the fields after it are still read.
void DynamicUnlimitedList::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    if (fields.contains("content")) content = reader.Component<engine::RectTransform>(fields["content"]);
    if (fields.contains("itemTemplate")) itemTemplate = reader.Component<engine::RectTransform>(fields["itemTemplate"]);
    engine::ReadEnum(fields, "unlimitedType", unlimitedType,
                     {{"Horizontal", UnlimitedType::Horizontal}, {"Vertical", UnlimitedType::Vertical}},
                     "DynamicUnlimitedList");
    engine::ReadEnum(fields, "navigateType", navigateType,
                     {{"Nearby", NavigateType::Nearby}, {"Forward", NavigateType::Forward},
                      {"Backward", NavigateType::Backward}},
                     "DynamicUnlimitedList");
    if (auto it = fields.find("easeType"); it != fields.end()) {
        if (!it->is_string() || !engine::ParseEase(it->get<std::string>(), easeType))
            engine::Log::Warning("DynamicUnlimitedList: unknown easeType " + it->dump());
    }
    engine::SceneReader::Read(fields, "cellSize", cellSize);
    engine::SceneReader::Read(fields, "spacing", spacing);
}

// Cells are remapped along with the settings, so that recycling works on the mapped cells. A new
// object reference member needs a line here too.
void DynamicUnlimitedList::RemapReferences(const engine::ReferenceMap& map) {
    engine::RemapRef(content, map);
    engine::RemapRef(itemTemplate, map);
    engine::RemapRef(view_, map);
    for (auto& cell : rectList_) engine::RemapRef(cell, map);
}

} // namespace hub
