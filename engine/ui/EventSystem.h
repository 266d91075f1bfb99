#pragma once

#include "engine/core/Component.h"
#include "engine/ui/PointerEvents.h"

#include <map>
#include <vector>

namespace engine {

// The UI input dispatcher. The host (or a test) feeds it pointer events in screen pixels; it hit-
// tests the canvases and calls the pointer handlers of the objects hit, on the calling thread,
// which must be the main thread, at once. While its object is inactive or it is disabled it
// dispatches nothing; the host reaches the live one through current().
//
// For one pointer: a down goes to the nearest down handler up from the object hit, and the press
// is taken by that object (or, when there is none, by the nearest click handler). A move updates
// enter/exit, and once the pointer has left the press point by pixelDragThreshold, begins a drag
// on the nearest drag handler up from the object hit at the press; the press then moves to the
// drag unless the same object takes both. An up goes to the object that took the press, then a
// click goes to the nearest click handler up from the object now under the pointer if that is the
// object that took the press, then an end of drag. The up's own movement is no drag: the end of
// drag gets the release position and the movement since the pointer's previous event, and a
// release never begins a drag.
class EventSystem : public Component {
public:
    static constexpr int kMousePointer = -1;

    EventSystem() = default;
    // A copy starts with no pointers down.
    EventSystem(const EventSystem& other);

    int pixelDragThreshold = 10;
    // Two clicks closer than this (unscaled seconds) count as a double click.
    double multiClickTime = 0.3;

    // The most recently enabled event system that is still active and enabled, or null.
    static EventSystem* current();

    std::vector<RaycastResult> RaycastAll(Vector2 screenPosition) const;
    // Whether the pointer's last known position is over a UI graphic.
    bool IsPointerOverGameObject(int pointerId = kMousePointer) const;

    // Each returns false and does nothing while the system is not active and enabled.
    // PointerDown: true when the press landed on a UI graphic.
    bool PointerDown(Vector2 position, int pointerId = kMousePointer, PointerButton button = PointerButton::Left);
    // PointerMove: true when the pointer is over a UI graphic.
    bool PointerMove(Vector2 position, int pointerId = kMousePointer);
    // PointerUp: true when the release produced a click.
    bool PointerUp(Vector2 position, int pointerId = kMousePointer);
    // A down and an up at one point; true when it produced a click.
    bool ClickAt(Vector2 position, int pointerId = kMousePointer);
    // Clicks the centre of `target`'s rectangle on the screen, so whatever covers it takes the
    // click instead, as with a real finger. False (with a warning) when it has no rectangle.
    bool Click(GameObject* target);

    // The state of a pointer seen before, or null.
    const PointerEventData* pointer(int pointerId) const;
    // Every pointer seen since the system was made, by id (the mouse is kMousePointer).
    const std::map<int, PointerEventData>& pointers() const { return pointers_; }

    void OnEnable() override;
    void OnDisable() override;
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    PointerEventData& Pointer(int pointerId);
    // Hit-tests the new position and sends exits and enters as the object under it changes.
    void UpdateHover(PointerEventData& data, Vector2 position);
    void ProcessDrag(PointerEventData& data);
    bool Dispatching() const { return isActiveAndEnabled(); }

    std::map<int, PointerEventData> pointers_;
};

} // namespace engine
