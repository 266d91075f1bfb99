#pragma once

#include "engine/core/Component.h"

namespace engine {

class GameObject;

// An opacity and input switch for a whole subtree. Groups nest: the opacity of a node is the
// product of the groups on it and above it, and a node takes input only when every group above
// lets it; a group with ignoreParentGroups starts the count afresh. Disabled groups count for
// nothing.
class CanvasGroup : public Component {
public:
    // 0..1; values outside count as the nearest end.
    float alpha = 1;
    bool interactable = true;
    bool blocksRaycasts = true;
    bool ignoreParentGroups = false;

    // The combined opacity, interactability and raycast blocking of the groups over `object`
    // (the object's own included).
    static float AlphaAt(const GameObject* object);
    static bool InteractableAt(const GameObject* object);
    static bool BlocksRaycastsAt(const GameObject* object);

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
