/*
 * Keeps a scene's root objects in order and owns them, passing ownership in and out as GameObject
 * moves them. Both changes report TreeChanged, so the engine rebuilds its frame list.
 */
#include "engine/core/Scene.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"

#include <algorithm>

namespace engine {

Scene::Scene(std::string name, bool persistent) : name_(std::move(name)), persistent_(persistent) {}

// Defined here because destroying the owned roots needs the full GameObject type, which the header
// only declares.
Scene::~Scene() = default;

std::vector<GameObject*> Scene::GetRootGameObjects() const {
    std::vector<GameObject*> out;
    out.reserve(roots_.size());
    for (auto& r : roots_) out.push_back(r.get());
    return out;
}

void Scene::AddRoot(std::unique_ptr<GameObject> object, int index) {
    Engine::Instance().TreeChanged();
    object->SetSceneOfRoot(this);
    // A negative index or one past the end appends.
    if (index < 0 || index >= static_cast<int>(roots_.size()))
        roots_.push_back(std::move(object));
    else
        roots_.insert(roots_.begin() + index, std::move(object));
}

// The caller becomes the owner, so dropping the result deletes the object.
std::unique_ptr<GameObject> Scene::RemoveRoot(GameObject* object) {
    auto it = std::find_if(roots_.begin(), roots_.end(), [&](auto& r) { return r.get() == object; });
    if (it == roots_.end()) return nullptr;
    auto owned = std::move(*it);
    roots_.erase(it);
    owned->SetSceneOfRoot(nullptr);
    Engine::Instance().TreeChanged();
    return owned;
}

int Scene::IndexOf(const GameObject* object) const {
    for (size_t i = 0; i < roots_.size(); ++i)
        if (roots_[i].get() == object) return static_cast<int>(i);
    return -1;
}

} // namespace engine
