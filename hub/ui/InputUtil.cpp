/*
 * Decides whether the pointer is over the UI, trying the caller's flag first, then the event
 * system's record for each pointer, and a fresh raycast last. Both raycasting tests overwrite the
 * same hit list, so its contents last only until the next one.
 */
#include "hub/ui/InputUtil.h"

#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/UIRaycaster.h"

namespace hub {

bool InputUtil::CheckMouseOnUI() { return isOnUI || IsPointerOverUI(); }

bool InputUtil::IsPointerOverUI() {
    engine::EventSystem* system = engine::EventSystem::current();
    if (!system) return false;
    const std::vector<engine::Touch> touches = engine::Input::touches();
    if (touches.empty()) return system->IsPointerOverGameObject(engine::EventSystem::kMousePointer);
    // One finger over the UI is enough, even when another is on the scene.
    for (const engine::Touch& touch : touches)
        if (system->IsPointerOverGameObject(touch.fingerId)) return true;
    // No finger is over the UI by its own record: test the primary pointer's position afresh.
    engine::PointerEventData eventData;
    eventData.position = eventData.pressPosition = engine::Input::mousePosition();
    m_list.clear();
    // Moves the hits across one by one so that the list keeps the capacity it has grown.
    for (auto& hit : system->RaycastAll(eventData.position)) m_list.push_back(std::move(hit));
    return !m_list.empty();
}

bool InputUtil::IsPointerOverUIObject(const engine::Canvas* canvas, engine::Vector2 screenPosition) {
    if (isOnUI) return true;
    if (!engine::EventSystem::current() || !canvas) return false;
    m_list = engine::UIRaycaster::Raycast(*canvas, screenPosition);
    return !m_list.empty();
}

} // namespace hub
