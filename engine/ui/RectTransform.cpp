/*
 * Computes where UI nodes sit by walking from the root object down, turning each parent frame into
 * a child frame. The walk also has a side effect: every RectTransform it passes reconciles its
 * anchoredPosition with the object's localPosition, so even const queries such as rect() can write
 * both. Queries for a single node climb to the root first, while setters that alter the layout run
 * the walk over the whole subtree before and after the change. Child layout depends on the
 * parent's rectangle, so parents have to be resolved before their children.
 */
#include "engine/ui/RectTransform.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Canvas.h"

#include <algorithm>
#include <cmath>

namespace engine {

HUBKIT_REGISTER_COMPONENT(RectTransform, "RectTransform");

Vector2 UIFrame::ToLocal(Vector2 screen) const {
    // A zero scale maps everything onto the origin; there is no way back, so answer the origin.
    return {scale.x != 0 ? (screen.x - origin.x) / scale.x : 0, scale.y != 0 ? (screen.y - origin.y) / scale.y : 0};
}

Rect UIFrame::ScreenRect() const {
    Vector2 a = ToScreen({rect.x, rect.y});
    Vector2 b = ToScreen({rect.x + rect.width, rect.y + rect.height});
    // A negative scale mirrors the node; the rectangle on the screen is still min to max.
    float x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    float y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    return {x0, y0, x1 - x0, y1 - y0};
}

// An enabled Canvas supplies the frame only while no canvas has been found further up. A nested
// one falls through and is laid out like an ordinary node, inheriting onCanvas from its parent.
UIFrame RectTransform::ChildFrame(const GameObject& object, const UIFrame& parent) {
    if (!parent.onCanvas)
        if (auto* canvas = object.GetComponent<Canvas>(); canvas && canvas->enabled()) return canvas->ScreenFrame();
    UIFrame frame;
    frame.onCanvas = parent.onCanvas;
    if (auto* node = object.GetComponent<RectTransform>()) {
        // Sync has to come before the origin is computed, because it may rewrite the localPosition
        // read there.
        node->Sync(parent.rect);
        frame.rect = node->LocalRect(parent.rect);
    }
    // A plain object between UI nodes places its children like a point: it has no rectangle.
    frame.origin = parent.ToScreen({object.localPosition.x, object.localPosition.y});
    frame.scale = {parent.scale.x * object.localScale.x, parent.scale.y * object.localScale.y};
    return frame;
}

// ChildFrame does the real work here through its call to Sync; the frame it returns is what the
// grandchildren are laid out in. The object itself is not synced, only its descendants.
void RectTransform::SyncBelow(const GameObject& object, const UIFrame& frame) {
    for (auto& child : object.children()) SyncBelow(*child, ChildFrame(*child, frame));
}

// Recurses up to the root, then builds frames on the way back down, so all ancestors are synced
// before this object. An object without a parent starts from the default frame: origin 0,0, scale
// 1, an empty rectangle.
UIFrame RectTransform::FrameOf(const GameObject& object) {
    UIFrame parent;
    if (object.parent()) parent = FrameOf(*object.parent());
    return ChildFrame(object, parent);
}

UIFrame RectTransform::frame() const { return gameObject() ? FrameOf(*gameObject()) : UIFrame{}; }

Rect RectTransform::ParentRect() const {
    GameObject* parent = gameObject() ? gameObject()->parent() : nullptr;
    return parent ? FrameOf(*parent).rect : Rect{};
}

// With a parent rectangle from x -100 to 100, anchors at 0 and 1 and a pivot of 0.25, low is -100,
// high is 100 and the reference is -50.
Vector2 RectTransform::AnchorReference(const Rect& parentRect) const {
    Vector2 low{parentRect.x + anchorMin_.x * parentRect.width, parentRect.y + anchorMin_.y * parentRect.height};
    Vector2 high{parentRect.x + anchorMax_.x * parentRect.width, parentRect.y + anchorMax_.y * parentRect.height};
    return {Lerp(low.x, high.x, pivot_.x), Lerp(low.y, high.y, pivot_.y)};
}

// Continuing on one axis: a parent width of 200, anchors 0 and 1 and a sizeDelta of -20 give a
// width of 180, and a pivot of 0.25 puts the left edge at -45.
Rect RectTransform::LocalRect(const Rect& parentRect) const {
    float width = (anchorMax_.x - anchorMin_.x) * parentRect.width + sizeDelta_.x;
    float height = (anchorMax_.y - anchorMin_.y) * parentRect.height + sizeDelta_.y;
    return {-pivot_.x * width, -pivot_.y * height, width, height};
}

void RectTransform::Sync(const Rect& parentRect) const {
    GameObject* object = gameObject();
    if (!object) return;
    Vector2 reference = AnchorReference(parentRect);
    Vector2 local{object->localPosition.x, object->localPosition.y};
    // A localPosition that differs from the last one written here came from elsewhere and wins.
    // With a reference of 50 and an anchoredPosition of 10, 60 is written; if other code then sets
    // 75, anchoredPosition becomes 25. When only the reference moves, the comparison holds and
    // anchoredPosition stays.
    if (synced_ && !(local == syncedLocal_)) anchoredPosition_ = local - reference;
    syncedLocal_ = reference + anchoredPosition_;
    synced_ = true;
    object->localPosition.x = syncedLocal_.x;
    object->localPosition.y = syncedLocal_.y;
}

// Runs fn between two layout passes. Without the first, a pending localPosition would be measured
// against the new anchors or pivot, and anchoredPosition would absorb the layout change. The
// parent's frame is computed once, so fn may alter only this node's own layout fields.
template <class Fn>
void RectTransform::Change(Fn&& fn) {
    GameObject* object = gameObject();
    if (!object) {
        fn();
        return;
    }
    // Pending localPosition writes, here and below, are taken over under the old layout before
    // it changes; then the subtree is laid out in the new one.
    UIFrame parent = object->parent() ? FrameOf(*object->parent()) : UIFrame{};
    SyncBelow(*object, ChildFrame(*object, parent));
    fn();
    SyncBelow(*object, ChildFrame(*object, parent));
}

// Syncing first makes a localPosition written since the last read show up in the result.
Vector2 RectTransform::anchoredPosition() const {
    Sync(ParentRect());
    return anchoredPosition_;
}

void RectTransform::SetAnchorMin(Vector2 value) {
    Change([&] { anchorMin_ = value; });
}
void RectTransform::SetAnchorMax(Vector2 value) {
    Change([&] { anchorMax_ = value; });
}
void RectTransform::SetAnchors(Vector2 min, Vector2 max) {
    Change([&] {
        anchorMin_ = min;
        anchorMax_ = max;
    });
}
void RectTransform::SetPivot(Vector2 value) {
    Change([&] { pivot_ = value; });
}
void RectTransform::SetSizeDelta(Vector2 value) {
    Change([&] { sizeDelta_ = value; });
}
// Needs no pass over the subtree: moving the pivot leaves this node's own rectangle as it was, and
// that rectangle is all the children's layout takes from it.
void RectTransform::SetAnchoredPosition(Vector2 value) {
    anchoredPosition_ = value;
    // The new anchored position wins over whatever localPosition holds.
    synced_ = false;
    Sync(ParentRect());
}

Rect RectTransform::rect() const { return frame().rect; }

Rect RectTransform::rectInParent() const {
    GameObject* object = gameObject();
    if (!object) return {};
    // rect() syncs this node, so it must run before localPosition is copied. For a position of 10,
    // a local x from -50 to 50 and a scale of -2, the edges come out as 110 and -90, giving x -90
    // and width 200.
    Rect local = rect();
    Vector3 position = object->localPosition;
    Vector3 scale = object->localScale;
    float x0 = position.x + local.x * scale.x, x1 = position.x + (local.x + local.width) * scale.x;
    float y0 = position.y + local.y * scale.y, y1 = position.y + (local.y + local.height) * scale.y;
    return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

Rect RectTransform::screenRect() const { return frame().ScreenRect(); }

bool RectTransform::ContainsScreenPoint(Vector2 screenPoint) const { return screenRect().Contains(screenPoint); }

Vector2 RectTransform::ScreenToLocalPoint(Vector2 screenPoint) const { return frame().ToLocal(screenPoint); }

std::optional<Vector2> RectTransform::TryScreenToLocalPoint(Vector2 screenPoint) const {
    UIFrame current = frame();
    // ToLocal answers 0 on a zero-scaled axis, which looks like a real point, so the case is
    // caught before the conversion.
    if (current.scale.x == 0 || current.scale.y == 0) return std::nullopt;
    return current.ToLocal(screenPoint);
}

Vector2 RectTransform::LocalToScreenPoint(Vector2 localPoint) const { return frame().ToScreen(localPoint); }

void RectTransform::Awake() { Sync(ParentRect()); }

// Writes the fields directly instead of through the setters, so nodes below are not laid out here.
void RectTransform::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "anchorMin", anchorMin_);
    SceneReader::Read(fields, "anchorMax", anchorMax_);
    SceneReader::Read(fields, "pivot", pivot_);
    SceneReader::Read(fields, "sizeDelta", sizeDelta_);
    SceneReader::Read(fields, "anchoredPosition", anchoredPosition_);
    // The description's anchored position is the truth, not the object's "position"; the write
    // below may use a parent not read yet, and is corrected on the next read.
    synced_ = false;
    Sync(ParentRect());
}

} // namespace engine
