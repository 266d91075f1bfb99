#include "hub/util/Util.h"

#include "engine/assets/Resources.h"

#include <malloc.h>

namespace hub {

engine::GameObject* Util::Child(const engine::GameObject* go, const std::string& subnode) {
    return go ? go->FindChild(subnode) : nullptr;
}

engine::GameObject* Util::Peer(const engine::GameObject* go, const std::string& subnode) {
    return go && go->parent() ? go->parent()->FindChild(subnode) : nullptr;
}

void Util::Enable(engine::Component* behaviour, bool enable) {
    if (behaviour) behaviour->SetEnabled(enable);
}

std::string Util::GetObjectPath(const engine::GameObject* go) { return go ? go->Path() : std::string(); }

void Util::ClearChild(engine::GameObject* go) {
    if (!go) return;
    for (int i = go->childCount() - 1; i >= 0; --i) engine::GameObject::Destroy(go->GetChild(i));
}

void Util::ClearMemory() {
    // Freed blocks go back to the system first, then the resource store lets go of what only it
    // still holds.
    malloc_trim(0);
    engine::Resources::UnloadUnusedAssets();
}

} // namespace hub
