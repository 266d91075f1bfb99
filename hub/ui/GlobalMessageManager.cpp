#include "hub/ui/GlobalMessageManager.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(GlobalMessageManager, "GlobalMessageManager");

void GlobalMessageManager::OnCreated() {
    gameObject()->SetName(ObjectName);
    engine::Log::Error("GlobalMessageManager-Awake");
}

} // namespace hub
