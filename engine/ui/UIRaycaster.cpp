/*
 * Finds the graphics under a screen point by walking canvas trees depth first, parents before
 * children. The walk carries down each object's frame and whether canvas groups block it, and
 * numbers graphics as it meets them. Sorting by that number in descending order puts the last
 * visited first. Building the frames also syncs the layout, so a raycast sees pending position
 * changes.
 */
#include "engine/ui/UIRaycaster.h"

#include "engine/core/GameObject.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/RectTransform.h"

#include <algorithm>

namespace engine {
namespace {

struct Walk {
    Vector2 point;
    int nextIndex = 0;
    std::vector<RaycastResult> hits;

    void Visit(const GameObject& object, const UIFrame& parentFrame, bool parentBlocked) {
        if (!object.activeSelf()) return;
        UIFrame frame = RectTransform::ChildFrame(object, parentFrame);

        bool reset = false, passes = false;
        for (CanvasGroup* group : object.GetComponents<CanvasGroup>()) {
            if (!group->enabled()) continue;
            reset = reset || group->ignoreParentGroups;
            passes = passes || !group->blocksRaycasts;
        }
        // ignoreParentGroups discards only the inherited block; a group on the same object with
        // blocksRaycasts off still blocks it and its children.
        bool blocked = (reset ? false : parentBlocked) || passes;

        Rect onScreen = frame.ScreenRect();
        bool inside = onScreen.width > 0 && onScreen.height > 0 && onScreen.Contains(point);
        for (Graphic* graphic : object.GetComponents<Graphic>()) {
            // The index is taken before the tests, so skipped graphics use up numbers too. If the
            // second of three is not a raycast target, the hits carry 0 and 2 and are returned as
            // 2, 0.
            int index = nextIndex++;
            if (!inside || blocked || !graphic->raycastTarget || !graphic->isActiveAndEnabled()) continue;
            if (!object.GetComponent<RectTransform>()) continue;
            RaycastResult hit;
            hit.gameObject = ObjectRef<GameObject>(&object);
            hit.graphic = ObjectRef<Graphic>(graphic);
            hit.screenPosition = point;
            hit.drawIndex = index;
            hits.push_back(hit);
        }
        // Children are visited even when the point is outside this object, as they may extend
        // beyond its rectangle.
        for (auto& child : object.children()) Visit(*child, frame, blocked);
    }

    std::vector<RaycastResult> TopmostFirst() {
        std::stable_sort(hits.begin(), hits.end(),
                         [](const RaycastResult& a, const RaycastResult& b) { return a.drawIndex > b.drawIndex; });
        return std::move(hits);
    }
};

void VisitCanvas(Walk& walk, const Canvas& canvas) {
    const GameObject* object = canvas.gameObject();
    if (!object || !object->activeInHierarchy() || !canvas.enabled()) return;
    const GameObject* parent = object->parent();
    // The walk starts at the canvas's own object, so it needs the frame and blocking state of the
    // parent above it.
    UIFrame parentFrame = parent ? RectTransform::FrameOf(*parent) : UIFrame{};
    bool blocked = parent ? !CanvasGroup::BlocksRaycastsAt(parent) : false;
    walk.Visit(*object, parentFrame, blocked);
}

} // namespace

std::vector<RaycastResult> UIRaycaster::RaycastAll(Vector2 screenPosition) {
    Walk walk;
    walk.point = screenPosition;
    // One Walk serves all canvases, so numbering continues across them and graphics of later
    // canvases come out ahead of earlier ones.
    for (Canvas* canvas : Canvas::RootCanvases()) VisitCanvas(walk, *canvas);
    return walk.TopmostFirst();
}

std::vector<RaycastResult> UIRaycaster::Raycast(const Canvas& canvas, Vector2 screenPosition) {
    Walk walk;
    walk.point = screenPosition;
    VisitCanvas(walk, canvas);
    return walk.TopmostFirst();
}

} // namespace engine
