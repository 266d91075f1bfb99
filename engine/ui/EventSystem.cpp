/*
 * Turns pointer positions into enter, exit, down, up, click and drag calls on UI objects.
 * PointerDown, PointerMove and PointerUp share one PointerEventData per pointer id, and each
 * refreshes the hover first, so later steps work from the raycast at the new position. A handler
 * may disable or destroy this system in mid-dispatch, so these methods test a reference to
 * themselves, then Dispatching(), before going on with the data.
 */
#include "engine/ui/EventSystem.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/Time.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/UIRaycaster.h"

#include <algorithm>

namespace engine {

HUBKIT_REGISTER_COMPONENT(EventSystem, "EventSystem");

namespace {

// Enabled event systems, in the order they were enabled; the last live one is current.
std::vector<ObjectId>& EnabledSystems() {
    static std::vector<ObjectId> systems;
    return systems;
}

// Lists the object and its ancestors, innermost first, and is empty for null. It holds references
// rather than raw pointers because handlers run while the list is walked and may destroy objects
// in it.
std::vector<ObjectRef<GameObject>> ChainUp(GameObject* object) {
    std::vector<ObjectRef<GameObject>> chain;
    for (GameObject* o = object; o; o = o->parent()) chain.emplace_back(o);
    return chain;
}

bool Contains(const std::vector<ObjectRef<GameObject>>& list, const ObjectRef<GameObject>& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

// Fields are copied by name and pointers_ is left out on purpose, so a new setting must be added
// to this list to survive a copy.
EventSystem::EventSystem(const EventSystem& other)
    : Component(other), pixelDragThreshold(other.pixelDragThreshold), multiClickTime(other.multiClickTime) {}

EventSystem* EventSystem::current() {
    auto& systems = EnabledSystems();
    // Walks from the newest entry back, skipping ids that no longer resolve. With A enabled before
    // B, B is current, and disabling B makes A current again.
    for (auto it = systems.rbegin(); it != systems.rend(); ++it)
        if (auto* system = dynamic_cast<EventSystem*>(Object::FindById(*it)); system && system->isActiveAndEnabled())
            return system;
    return nullptr;
}

void EventSystem::OnEnable() { EnabledSystems().push_back(instanceId()); }

void EventSystem::OnDisable() {
    std::erase(EnabledSystems(), instanceId());
    // Presses in progress are forgotten without events. The entries stay (reset), because a
    // handler that switched the system off may be running inside a dispatch that holds one.
    for (auto& [id, data] : pointers_) {
        data = PointerEventData{};
        data.pointerId = id;
    }
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vector2 screenPosition) const {
    return UIRaycaster::RaycastAll(screenPosition);
}

bool EventSystem::IsPointerOverGameObject(int pointerId) const {
    auto it = pointers_.find(pointerId);
    // Casts again at the stored position, so the answer follows the present layout. A lifted
    // finger keeps its last position and is still tested there; an unseen pointer gives false.
    return it != pointers_.end() && !RaycastAll(it->second.position).empty();
}

const PointerEventData* EventSystem::pointer(int pointerId) const {
    auto it = pointers_.find(pointerId);
    return it == pointers_.end() ? nullptr : &it->second;
}

// Creates the entry on first use. References into a std::map survive later insertions, so a
// handler that feeds in another pointer id does not invalidate the entry a caller is holding.
PointerEventData& EventSystem::Pointer(int pointerId) {
    auto [it, inserted] = pointers_.try_emplace(pointerId);
    if (inserted) it->second.pointerId = pointerId;
    return it->second;
}

void EventSystem::UpdateHover(PointerEventData& data, Vector2 position) {
    // Must come before the position is overwritten, since it measures from the previous event.
    data.delta = position - data.position;
    data.position = position;
    std::vector<RaycastResult> hits = RaycastAll(position);
    data.pointerCurrentRaycast = hits.empty() ? RaycastResult{} : hits.front();
    data.pointerEnter = ObjectRef<GameObject>(data.pointerCurrentRaycast.object());

    // Exits go to the objects left behind, innermost first, then enters to the new ones.
    std::vector<ObjectRef<GameObject>> chain = ChainUp(data.pointerEnter.Get());
    // The new chain is stored before any handler runs, and the loops walk local copies, because a
    // handler may disable the system and so reset data.hovered. Ancestors in both chains get
    // neither call: going from root/panel/a to root/panel/b exits a and enters b.
    std::vector<ObjectRef<GameObject>> previous = data.hovered;
    data.hovered = chain;
    for (auto& ref : previous)
        if (!Contains(chain, ref))
            PointerDispatch::Execute<IPointerExitHandler>(ref.Get(), data, &IPointerExitHandler::OnPointerExit);
    for (auto& ref : chain)
        if (!Contains(previous, ref))
            PointerDispatch::Execute<IPointerEnterHandler>(ref.Get(), data, &IPointerEnterHandler::OnPointerEnter);
}

void EventSystem::ProcessDrag(PointerEventData& data) {
    if (!data.pointerDrag.Get()) return;
    if (!data.dragging) {
        Vector2 moved = data.position - data.pressPosition;
        float threshold = static_cast<float>(pixelDragThreshold);
        // Compares squares to avoid a root. With a threshold of 10, a move of (6, 7) gives 85 and
        // waits, while (6, 8) gives 100 and begins the drag. The move that begins a drag also
        // sends the first OnDrag below.
        if (moved.x * moved.x + moved.y * moved.y < threshold * threshold) return;
        data.dragging = true;
        PointerDispatch::Execute<IBeginDragHandler>(data.pointerDrag.Get(), data, &IBeginDragHandler::OnBeginDrag);
        // When one object takes both press and drag it keeps the press, so it can still be clicked
        // if the release is over it.
        if (data.pointerPress.Get() != data.pointerDrag.Get()) {
            // The drag takes over: whatever took the press is released and will not be clicked.
            PointerDispatch::Execute<IPointerUpHandler>(data.pointerPress.Get(), data, &IPointerUpHandler::OnPointerUp);
            data.eligibleForClick = false;
            data.pointerPress.Reset();
            data.rawPointerPress.Reset();
        }
    }
    PointerDispatch::Execute<IDragHandler>(data.pointerDrag.Get(), data, &IDragHandler::OnDrag);
}

bool EventSystem::PointerDown(Vector2 position, int pointerId, PointerButton button) {
    if (!Dispatching()) return false;
    ObjectRef<Component> self(this);
    // Ending the old press at its own stored position adds no movement, and it may still produce a
    // click there.
    if (Pointer(pointerId).pressed) {
        // A second down without an up: the first press ends where it is.
        PointerUp(Pointer(pointerId).position, pointerId);
        if (!self || !Dispatching()) return false;
    }
    PointerEventData& data = Pointer(pointerId);
    UpdateHover(data, position);
    if (!self || !Dispatching()) return false;

    data.button = button;
    data.pressed = true;
    data.dragging = false;
    data.eligibleForClick = true;
    data.used = false;
    // Travel to the press point is not movement of the press, so down handlers see a zero delta.
    data.delta = {0, 0};
    data.pressPosition = position;
    data.pointerPressRaycast = data.pointerCurrentRaycast;
    ObjectRef<GameObject> hit = data.pointerCurrentRaycast.gameObject;
    data.rawPointerPress = hit;

    ObjectRef<GameObject> pressed =
        PointerDispatch::ExecuteUp<IPointerDownHandler>(hit.Get(), data, &IPointerDownHandler::OnPointerDown);
    if (!self || !Dispatching()) return false;
    // An object with only a click handler must be recorded as the press too, because PointerUp
    // clicks only the object stored there.
    if (!pressed) pressed = ObjectRef<GameObject>(PointerDispatch::FindUp<IPointerClickHandler>(hit.Get()));
    data.pointerPress = pressed;
    // Searched from the object hit, not from the one that took the press, so a button inside a
    // scrolling list can take the press while the list takes the drag.
    data.pointerDrag = ObjectRef<GameObject>(PointerDispatch::FindUp<IDragHandler>(hit.Get()));
    // Tests the id, not whether the object still exists, so a press whose handler destroyed the
    // object still counts as landed.
    return hit.id() != 0;
}

bool EventSystem::PointerMove(Vector2 position, int pointerId) {
    if (!Dispatching()) return false;
    ObjectRef<Component> self(this);
    PointerEventData& data = Pointer(pointerId);
    UpdateHover(data, position);
    if (!self || !Dispatching()) return false;
    // A move to the same position refreshes the hover but sends no drag event.
    if (data.pressed && !(data.delta == Vector2{0, 0})) ProcessDrag(data);
    if (!self) return false;
    return data.pointerCurrentRaycast.isValid();
}

bool EventSystem::PointerUp(Vector2 position, int pointerId) {
    if (!Dispatching()) return false;
    ObjectRef<Component> self(this);
    PointerEventData& data = Pointer(pointerId);
    UpdateHover(data, position);
    if (!self || !Dispatching()) return false;
    // An up without a press, for example after OnDisable reset the entry, updates the hover and
    // ends here.
    if (!data.pressed) return false;
    // The release's own movement is no drag event: the end of the drag below carries the release
    // position and that movement, so a list that flings by the last movement sees it there.

    ObjectRef<GameObject> press = data.pointerPress;
    PointerDispatch::Execute<IPointerUpHandler>(press.Get(), data, &IPointerUpHandler::OnPointerUp);
    if (!self || !Dispatching()) return false;

    bool clicked = false;
    GameObject* clickTarget = PointerDispatch::FindUp<IPointerClickHandler>(data.pointerCurrentRaycast.object());
    // Both ends are resolved to a handler before comparing, so pressing a button's label and
    // releasing on its icon clicks the button, while releasing over another button clicks neither.
    if (clickTarget && clickTarget == press.Get() && data.eligibleForClick) {
        double now = Time::unscaledTime();
        // With multiClickTime 0.3, clicks at 1.0, 1.2 and 1.6 seconds count 1, 2 and 1. Frame time
        // stands still within a frame, so two clicks fed in during one frame count as a double
        // click.
        data.clickCount = data.clickCount > 0 && now - data.clickTime < multiClickTime ? data.clickCount + 1 : 1;
        data.clickTime = now;
        clicked = PointerDispatch::Execute<IPointerClickHandler>(clickTarget, data, &IPointerClickHandler::OnPointerClick);
        if (!self || !Dispatching()) return clicked;
    }
    if (data.dragging)
        PointerDispatch::Execute<IEndDragHandler>(data.pointerDrag.Get(), data, &IEndDragHandler::OnEndDrag);
    if (!self || !Dispatching()) return clicked;

    // Cleared only after the up, click and end-drag calls, so those handlers still see the press
    // and drag they are ending.
    data.pressed = false;
    data.dragging = false;
    data.eligibleForClick = false;
    data.pointerPress.Reset();
    data.rawPointerPress.Reset();
    data.pointerDrag.Reset();
    if (pointerId != kMousePointer) {
        // A lifted finger is nowhere: everything it was over gets an exit.
        std::vector<ObjectRef<GameObject>> previous = std::move(data.hovered);
        data.hovered.clear();
        data.pointerEnter.Reset();
        data.pointerCurrentRaycast = {};
        for (auto& ref : previous)
            PointerDispatch::Execute<IPointerExitHandler>(ref.Get(), data, &IPointerExitHandler::OnPointerExit);
    }
    return clicked;
}

bool EventSystem::ClickAt(Vector2 position, int pointerId) {
    // The result is ignored because a press can land without a click; if its handler switches the
    // system off, PointerUp returns false.
    PointerDown(position, pointerId);
    return PointerUp(position, pointerId);
}

bool EventSystem::Click(GameObject* target) {
    RectTransform* node = target ? target->GetComponent<RectTransform>() : nullptr;
    if (!node) {
        Log::Warning("EventSystem.Click: \"" + (target ? target->name() : std::string("null")) + "\" has no rectangle");
        return false;
    }
    Rect area = node->screenRect();
    // A rectangle at (100, 50) sized 40 by 20 is clicked at (120, 60).
    return ClickAt({area.x + area.width / 2, area.y + area.height / 2});
}

void EventSystem::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "pixelDragThreshold", pixelDragThreshold);
    SceneReader::Read(fields, "multiClickTime", multiClickTime);
}

} // namespace engine
