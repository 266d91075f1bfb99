/*
 * Combines the groups found on the way from an object to its root into one opacity or one yes/no
 * answer. The three queries share a single upward walk and differ only in how they fold each group
 * in. Nothing is cached, so changed fields show at the next query.
 */
#include "engine/ui/CanvasGroup.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"

#include <algorithm>

namespace engine {

HUBKIT_REGISTER_COMPONENT(CanvasGroup, "CanvasGroup");

namespace {

// Visits the enabled groups from `object` upwards until one that ignores its parents.
template <class Fn>
void ForEachGroupUp(const GameObject* object, Fn&& fn) {
    for (const GameObject* o = object; o; o = o->parent()) {
        // Stopping waits until the object's other groups are visited, so their order on the object
        // doesn't matter.
        bool stop = false;
        for (CanvasGroup* group : o->GetComponents<CanvasGroup>()) {
            if (!group->enabled()) continue;
            fn(*group);
            stop = stop || group->ignoreParentGroups;
        }
        if (stop) return;
    }
}

} // namespace

float CanvasGroup::AlphaAt(const GameObject* object) {
    // With no groups the result is 1. Each alpha is clamped before multiplying, so 1.5 over 0.5
    // gives 0.5, not 0.75.
    float product = 1;
    ForEachGroupUp(object, [&](const CanvasGroup& group) { product *= std::clamp(group.alpha, 0.0f, 1.0f); });
    return product;
}

bool CanvasGroup::InteractableAt(const GameObject* object) {
    bool interactable = true;
    ForEachGroupUp(object, [&](const CanvasGroup& group) { interactable = interactable && group.interactable; });
    return interactable;
}

bool CanvasGroup::BlocksRaycastsAt(const GameObject* object) {
    bool blocks = true;
    ForEachGroupUp(object, [&](const CanvasGroup& group) { blocks = blocks && group.blocksRaycasts; });
    return blocks;
}

void CanvasGroup::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "alpha", alpha);
    SceneReader::Read(fields, "interactable", interactable);
    SceneReader::Read(fields, "blocksRaycasts", blocksRaycasts);
    SceneReader::Read(fields, "ignoreParentGroups", ignoreParentGroups);
}

} // namespace engine
