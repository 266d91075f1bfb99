#include "hub/ui/IPointerListener.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(IPointerListener, "IPointerListener");

IPointerListener* IPointerListener::Get(engine::GameObject* go) {
    if (!go) return nullptr;
    if (auto* existing = go->GetComponent<IPointerListener>()) return existing;
    return go->AddComponent<IPointerListener>();
}

} // namespace hub
