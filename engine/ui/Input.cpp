/*
 * Answers input queries from the pointer entries of the current event system and keeps no state of
 * its own, so each call looks the system up again.
 */
#include "engine/ui/Input.h"

#include "engine/ui/EventSystem.h"

namespace engine {

Vector2 Input::mousePosition() {
    EventSystem* system = EventSystem::current();
    if (!system) return {};
    const auto& pointers = system->pointers();
    if (auto mouse = pointers.find(EventSystem::kMousePointer); mouse != pointers.end()) return mouse->second.position;
    const PointerEventData* firstSeen = nullptr;
    // The map runs in ascending id order, so the first pressed finger is the lowest. With finger 0
    // lifted and finger 2 down, finger 2 is used.
    for (auto& [id, data] : pointers) {
        if (id < 0) continue;
        if (data.pressed) return data.position;
        if (!firstSeen) firstSeen = &data;
    }
    return firstSeen ? firstSeen->position : Vector2{};
}

std::vector<Touch> Input::touches() {
    std::vector<Touch> list;
    EventSystem* system = EventSystem::current();
    if (!system) return list;
    for (auto& [id, data] : system->pointers())
        if (id >= 0 && data.pressed) list.push_back({id, data.position, data.delta});
    return list;
}

int Input::touchCount() { return static_cast<int>(touches().size()); }

Touch Input::GetTouch(int index) {
    std::vector<Touch> list = touches();
    // `index` is a place in the list, not a finger id: with fingers 1 and 3 down, index 0 is
    // finger 1.
    if (index < 0 || index >= static_cast<int>(list.size())) return {};
    return list[static_cast<size_t>(index)];
}

bool Input::IsPointerOverUI(int pointerId) {
    EventSystem* system = EventSystem::current();
    return system && system->IsPointerOverGameObject(pointerId);
}

} // namespace engine
