#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"

#include <typeinfo>
#include <vector>

namespace engine {
namespace {

// One node of the original tree, in pre-order, with the index of its parent's entry (-1 for the
// root). The whole shape is taken before the first copy is made, so a copy placed inside the
// original's own subtree is never copied again.
struct Node {
    const GameObject* original;
    int parent;
};

void CollectShape(const GameObject& object, int parent, std::vector<Node>& out) {
    int self = static_cast<int>(out.size());
    out.push_back({&object, parent});
    for (auto& child : object.children()) CollectShape(*child, self, out);
}

// Ends the construction begun for the copy even when a component's copy or remap throws.
struct ConstructionGuard {
    ConstructionGuard() { Engine::Instance().BeginConstruction(); }
    ~ConstructionGuard() { End(); }
    ConstructionGuard(const ConstructionGuard&) = delete;
    ConstructionGuard& operator=(const ConstructionGuard&) = delete;
    void End() {
        if (open) Engine::Instance().EndConstruction();
        open = false;
    }
    bool open = true;
};

} // namespace

GameObject* GameObject::Instantiate(const GameObject& original, GameObject* parent) {
    std::vector<Node> shape;
    CollectShape(original, -1, shape);

    // Copies are made under construction: nothing of the copy comes to life before its whole
    // tree exists and its references point into it.
    ConstructionGuard construction;
    ReferenceMap map;
    std::vector<GameObject*> copies;
    std::vector<ObjectRef<Component>> copiedComponents;
    copies.reserve(shape.size());
    for (const Node& node : shape) {
        const GameObject& from = *node.original;
        GameObject* copy = Create(from.name(), node.parent < 0 ? parent : copies[node.parent]);
        copies.push_back(copy);
        map.emplace(from.instanceId(), copy->instanceId());
        copy->SetActive(from.activeSelf());
        copy->localPosition = from.localPosition;
        copy->localEulerAngles = from.localEulerAngles;
        copy->localScale = from.localScale;
        for (auto& component : from.components()) {
            if (component->isDestroyed()) continue;
            auto clone = ComponentRegistry::Clone(*component);
            if (!clone) {
                std::string type = ComponentRegistry::NameOf(*component);
                const Component& uncopied = *component;
                Log::Warning("Instantiate: a component " +
                             (type.empty() ? std::string("of an unregistered type (") + typeid(uncopied).name() + ")"
                                           : "\"" + type + "\"") +
                             " on \"" + from.Path() + "\" cannot be copied; skipped");
                continue;
            }
            map.emplace(component->instanceId(), clone->instanceId());
            copiedComponents.emplace_back(clone.get());
            copy->AddComponentInstance(std::move(clone));
        }
    }
    for (auto& ref : copiedComponents)
        if (Component* component = ref.Get()) component->RemapReferences(map);
    construction.End();

    ObjectRef<GameObject> root(copies.front());
    Engine::Instance().BringToLife(*copies.front());
    // Awake or OnEnable of the copy may have destroyed it already.
    return root.Get();
}

} // namespace engine
