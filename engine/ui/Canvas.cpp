/*
 * Maps the screen to the coordinate space of a UI tree and keeps the root object placed to match.
 * Screen size and scale factor give a frame, which is written to the root's transform and then
 * passed down to lay out the nodes below. Both are read afresh on each call, so a resize needs no
 * notification.
 */
#include "engine/ui/Canvas.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/CanvasScaler.h"

#include <algorithm>

namespace engine {

HUBKIT_REGISTER_COMPONENT(Canvas, "Canvas");

float Canvas::scaleFactor() const {
    const CanvasScaler* scaler = gameObject() ? gameObject()->GetComponent<CanvasScaler>() : nullptr;
    float factor = scaler && scaler->enabled() ? scaler->scaleFactor() : 1.0f;
    // Callers divide by this factor, so zero or less is replaced by 1.
    return factor > 0 ? factor : 1.0f;
}

Vector2 Canvas::size() const {
    float factor = scaleFactor();
    return {static_cast<float>(Screen::width()) / factor, static_cast<float>(Screen::height()) / factor};
}

// Only enabled canvases above count: under a disabled one, this canvas is a root itself. Its own
// enabled flag is not looked at.
bool Canvas::isRootCanvas() const {
    if (!gameObject()) return false;
    for (GameObject* o = gameObject()->parent(); o; o = o->parent())
        if (auto* above = o->GetComponent<Canvas>(); above && above->enabled()) return false;
    return true;
}

Canvas* Canvas::rootCanvas() const {
    Canvas* top = const_cast<Canvas*>(this);
    if (!gameObject()) return top;
    // Climbs to the top without stopping at the first match, so the outermost enabled canvas wins.
    for (GameObject* o = gameObject()->parent(); o; o = o->parent())
        if (auto* above = o->GetComponent<Canvas>(); above && above->enabled()) top = above;
    return top;
}

UIFrame Canvas::ScreenFrame() const {
    float factor = scaleFactor();
    float width = static_cast<float>(Screen::width());
    float height = static_cast<float>(Screen::height());
    UIFrame frame;
    frame.origin = {width / 2, height / 2};
    frame.scale = {factor, factor};
    // The origin is in pixels, the rectangle in canvas units around it. A 1920x1080 screen at
    // factor 2 gives origin (960, 540) and rectangle (-480, -270, 960, 540).
    frame.rect = {-width / (2 * factor), -height / (2 * factor), width / factor, height / factor};
    frame.onCanvas = true;
    return frame;
}

namespace {

void CollectRootCanvases(GameObject& object, std::vector<Canvas*>& out) {
    // An inactive object hides its whole subtree, whereas a disabled canvas is merely passed
    // through to its children.
    if (!object.activeSelf()) return;
    if (auto* canvas = object.GetComponent<Canvas>(); canvas && canvas->enabled()) {
        // Everything below belongs to this canvas, nested canvases included.
        out.push_back(canvas);
        return;
    }
    for (auto& child : object.children()) CollectRootCanvases(*child, out);
}

} // namespace

std::vector<Canvas*> Canvas::RootCanvases() {
    std::vector<Canvas*> canvases;
    for (GameObject* root : Engine::Instance().AllRoots()) CollectRootCanvases(*root, canvases);
    // The sort must be stable, or canvases of equal order would lose their scene order.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](const Canvas* a, const Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    return canvases;
}

namespace {

void PlaceOnScreen(GameObject& object, const UIFrame& frame) {
    object.localPosition = {frame.origin.x, frame.origin.y, 0};
    object.localEulerAngles = Vector3::zero();
    object.localScale = {frame.scale.x, frame.scale.y, 1};
}

} // namespace

// Places the object at once, without waiting for the first LateUpdate; the nodes below are synced
// only there.
void Canvas::OnEnable() {
    if (isRootCanvas()) PlaceOnScreen(*gameObject(), ScreenFrame());
}

void Canvas::LateUpdate() {
    if (!isRootCanvas()) return;
    UIFrame frame = ScreenFrame();
    PlaceOnScreen(*gameObject(), frame);
    RectTransform::SyncBelow(*gameObject(), frame);
}

void Canvas::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "sortingOrder", sortingOrder);
}

} // namespace engine
