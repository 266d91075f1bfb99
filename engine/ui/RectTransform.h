#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"

#include <optional>

namespace engine {

class GameObject;

// Where a UI node sits on the screen: screen = origin + local * scale, per axis. Nodes are
// axis-aligned; rotation is not part of UI layout. Screen coordinates are pixels with the
// origin at the bottom-left corner.
struct UIFrame {
    Vector2 origin;         // screen position of the node's local origin (its pivot)
    Vector2 scale{1, 1};    // screen pixels per local unit
    Rect rect;              // the node's rectangle in its own local coordinates
    bool onCanvas = false;  // the parent chain reaches a screen-space canvas

    Vector2 ToScreen(Vector2 local) const { return {origin.x + local.x * scale.x, origin.y + local.y * scale.y}; }
    Vector2 ToLocal(Vector2 screen) const;
    Rect ScreenRect() const;
};

// The rectangle of a UI node, placed inside its parent's rectangle:
//  - the anchors (fractions of the parent's rectangle) give a reference box; with equal minimum
//    and maximum it is a point, otherwise the node stretches with the parent;
//  - size = (anchorMax - anchorMin) * parent size + sizeDelta;
//  - the pivot (a fraction of the node's own rectangle) sits at the pivot-weighted point between
//    the anchors plus anchoredPosition, and is the node's local origin.
// The object's localPosition is kept equal to the pivot's position in the parent, so either can
// be written: a write to localPosition is taken over as a new anchoredPosition the next time the
// node is read, and when the parent resizes, anchoredPosition is what stays. A change made
// through a setter here lays out the node's subtree at once; a change of screen size reaches the
// tree when it is next read, and at the latest in its root canvas's LateUpdate. localScale scales
// the node about its pivot. A node directly under a root canvas is laid out in the canvas's
// rectangle (the screen divided by the canvas scale); a node with no canvas above it is laid out
// in its own space and is never hit by pointer tests.
class RectTransform : public Component {
public:
    Vector2 anchorMin() const { return anchorMin_; }
    Vector2 anchorMax() const { return anchorMax_; }
    Vector2 pivot() const { return pivot_; }
    Vector2 sizeDelta() const { return sizeDelta_; }
    Vector2 anchoredPosition() const;
    void SetAnchorMin(Vector2 value);
    void SetAnchorMax(Vector2 value);
    void SetAnchors(Vector2 min, Vector2 max);
    void SetPivot(Vector2 value);
    void SetSizeDelta(Vector2 value);
    void SetAnchoredPosition(Vector2 value);

    // The node's rectangle in its own coordinates (the pivot at 0,0), before scaling.
    Rect rect() const;
    // The rectangle in the parent's coordinates, scaled by localScale.
    Rect rectInParent() const;
    // The rectangle on the screen (for pointer tests), through every parent up to the canvas.
    Rect screenRect() const;
    bool ContainsScreenPoint(Vector2 screenPoint) const;
    Vector2 ScreenToLocalPoint(Vector2 screenPoint) const;
    // The same, but nothing when no local point maps there (the node is scaled to zero on an
    // axis). Canvases are screen-space, so no camera takes part.
    std::optional<Vector2> TryScreenToLocalPoint(Vector2 screenPoint) const;
    Vector2 LocalToScreenPoint(Vector2 localPoint) const;

    UIFrame frame() const;
    static UIFrame FrameOf(const GameObject& object);
    // The frame of `object` given its parent's; the raycaster walks the tree down with it.
    static UIFrame ChildFrame(const GameObject& object, const UIFrame& parent);
    // Brings the localPosition of every node below `object` (whose frame is `frame`) in line
    // with the current layout.
    static void SyncBelow(const GameObject& object, const UIFrame& frame);

    void Awake() override;
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    // Takes over a localPosition written by someone else, then writes the pivot's position.
    void Sync(const Rect& parentRect) const;
    Rect LocalRect(const Rect& parentRect) const;
    Vector2 AnchorReference(const Rect& parentRect) const;
    Rect ParentRect() const;
    template <class Fn>
    void Change(Fn&& fn);

    Vector2 anchorMin_{0.5f, 0.5f};
    Vector2 anchorMax_{0.5f, 0.5f};
    Vector2 pivot_{0.5f, 0.5f};
    Vector2 sizeDelta_{100, 100};
    mutable Vector2 anchoredPosition_;
    mutable Vector2 syncedLocal_;  // the localPosition this node last wrote
    mutable bool synced_ = false;  // until the first write, anchoredPosition_ is the truth
};

} // namespace engine
