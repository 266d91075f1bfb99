/*
 * Builds, searches and rearranges the object tree through unique_ptr ownership: a placed object is
 * held by its parent's child list or by a scene's root list. A move takes that pointer from one
 * owner (DetachChild, Scene::RemoveRoot) and hands it to the next (AdoptChild, Scene::AddRoot).
 * These steps report TreeChanged, so the engine rebuilds its frame list, but they run no lifecycle
 * handlers. SetActive and SetParent ask the engine for those afterwards, and only when the
 * object's activity in the hierarchy has changed.
 */
#include "engine/core/GameObject.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/core/Scene.h"

#include <algorithm>

namespace engine {

GameObject::GameObject(std::string name) { SetName(std::move(name)); }

GameObject::~GameObject() {
    // Components go before children, in reverse order of addition; lifecycle handlers have run
    // already (Engine::DestroyNow), this only frees memory.
    while (!components_.empty()) components_.pop_back();
    children_.clear();
}

GameObject* GameObject::Create(std::string name, GameObject* parent) {
    // The constructor is private, so std::make_unique could not call it.
    auto object = std::unique_ptr<GameObject>(new GameObject(std::move(name)));
    GameObject* raw = object.get();
    if (parent)
        parent->AdoptChild(std::move(object));
    else
        Engine::Instance().activeScene().AddRoot(std::move(object));
    return raw;
}

void GameObject::Destroy(GameObject* object, DestroyMode mode) {
    if (!object) return;
    if (mode == DestroyMode::Immediate)
        Engine::Instance().DestroyNow(*object);
    else
        Engine::Instance().QueueDestroy(*object);
}

void GameObject::Destroy(Component* component, DestroyMode mode) {
    if (!component) return;
    if (mode == DestroyMode::Immediate)
        Engine::Instance().DestroyNow(*component);
    else
        Engine::Instance().QueueDestroy(*component);
}

void GameObject::DontDestroyOnLoad(GameObject* object) {
    if (!object) return;
    GameObject* top = object->root();
    if (top != object) Log::Warning("DontDestroyOnLoad keeps the root of \"" + object->name() + "\"");
    Scene* scene = top->scene();
    if (!scene || scene->persistent()) return;
    // The whole tree under the top object changes scene, including siblings of the object passed
    // in. Only ownership moves; no lifecycle handler runs.
    auto owned = scene->RemoveRoot(top);
    Engine::Instance().persistentScene().AddRoot(std::move(owned));
}

namespace {

GameObject* FindByName(GameObject& object, const std::string& name) {
    // An inactive object hides its whole subtree, since nothing below it can be active in the
    // hierarchy.
    if (!object.activeSelf()) return nullptr;
    if (object.name() == name) return &object;
    for (auto& child : object.children())
        if (auto* found = FindByName(*child, name)) return found;
    return nullptr;
}

} // namespace

GameObject* GameObject::Find(const std::string& nameOrPath) {
    std::string path = nameOrPath;
    bool rooted = !path.empty() && path.front() == '/';
    if (rooted) path.erase(0, 1);
    auto slash = path.find('/');
    if (!rooted && slash == std::string::npos) {
        for (GameObject* root : Engine::Instance().AllRoots())
            if (auto* found = FindByName(*root, path)) return found;
        return nullptr;
    }
    // "/A/B/C" has lost its leading slash by now and splits into "A" and "B/C". "/A" leaves the
    // rest empty, so it matches root objects only.
    std::string first = path.substr(0, slash);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
    for (GameObject* root : Engine::Instance().AllRoots()) {
        if (root->name() != first) continue;
        GameObject* found = rest.empty() ? root : root->FindChild(rest);
        // FindChild also returns inactive objects, so activity is checked here. A miss goes on to
        // the next root with the same name.
        if (found && found->activeInHierarchy()) return found;
    }
    return nullptr;
}

void GameObject::SetActive(bool active) {
    if (activeSelf_ == active) return;
    // Under an inactive parent only the flag changes: the object is inactive in the hierarchy
    // before and after, so no handlers are due.
    bool parentActive = !parent_ || parent_->activeInHierarchy();
    activeSelf_ = active;
    Engine::Instance().TreeChanged();
    if (!parentActive || Engine::Instance().constructing()) return;
    if (active)
        Engine::Instance().OnHierarchyActivated(*this);
    else
        Engine::Instance().OnHierarchyDeactivated(*this);
}

void GameObject::SetParent(GameObject* newParent) {
    // A null parent is a no-op only for an object that is already a scene root.
    if (newParent == parent_ && (newParent || scene_)) return;
    // Walks up from the new parent. Meeting this object there would make a cycle of owners cut off
    // from every scene; passing the object itself is caught too.
    for (GameObject* p = newParent; p; p = p->parent_)
        if (p == this) {
            Log::Error("SetParent: \"" + name() + "\" cannot move under its own child");
            return;
        }
    bool wasActive = activeInHierarchy();
    std::unique_ptr<GameObject> owned;
    // Read before detaching, which cuts the link to the root that knows the scene.
    Scene* oldScene = root()->scene();
    if (parent_)
        owned = parent_->DetachChild(this);
    else if (scene_)
        owned = scene_->RemoveRoot(this);
    if (!owned) return;
    if (newParent) {
        newParent->AdoptChild(std::move(owned));
    } else {
        Scene* target = oldScene ? oldScene : &Engine::Instance().activeScene();
        target->AddRoot(std::move(owned));
    }
    // Compared only once the object is in its new place. Moving from an active parent to an
    // inactive one gives true, then false, and runs the deactivation; a move between two active
    // parents runs no handlers.
    bool nowActive = activeInHierarchy();
    if (wasActive != nowActive && !Engine::Instance().constructing()) {
        if (nowActive)
            Engine::Instance().OnHierarchyActivated(*this);
        else
            Engine::Instance().OnHierarchyDeactivated(*this);
    }
}

GameObject* GameObject::GetChild(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return children_[index].get();
}

int GameObject::GetSiblingIndex() const {
    if (parent_) {
        for (size_t i = 0; i < parent_->children_.size(); ++i)
            if (parent_->children_[i].get() == this) return static_cast<int>(i);
        return -1;
    }
    return scene_ ? scene_->IndexOf(this) : -1;
}

void GameObject::SetSiblingIndex(int index) {
    if (parent_) {
        auto& list = parent_->children_;
        auto it = std::find_if(list.begin(), list.end(), [&](auto& c) { return c.get() == this; });
        if (it == list.end()) return;
        auto owned = std::move(*it);
        list.erase(it);
        // The list is one shorter after the erase, so the index counts among the remaining
        // siblings: in A, B, C, moving A to 1 gives B, A, C.
        index = std::clamp(index, 0, static_cast<int>(list.size()));
        list.insert(list.begin() + index, std::move(owned));
        Engine::Instance().TreeChanged();
    } else if (scene_) {
        Scene* scene = scene_;
        auto owned = scene->RemoveRoot(this);
        // AddRoot takes a negative index as "append", so it is raised to 0 to mean first here as
        // well.
        scene->AddRoot(std::move(owned), std::max(index, 0));
    }
}

// Both values lie past the end once the object is taken out: the clamp cuts the child count back,
// and AddRoot appends for the huge one.
void GameObject::SetAsLastSibling() { SetSiblingIndex(parent_ ? parent_->childCount() : 1 << 30); }

GameObject* GameObject::FindChild(const std::string& path) const {
    const GameObject* current = this;
    bool any = false;
    size_t start = 0;
    while (current && start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        start = slash + 1;
        // Empty parts are skipped, so "a//b" and "/a/b/" both mean "a/b".
        if (part.empty()) continue;
        any = true;
        const GameObject* next = nullptr;
        // The first child with the name is followed; there is no return to a later sibling of the
        // same name if the rest fails.
        for (auto& child : current->children_)
            if (child->name() == part) {
                next = child.get();
                break;
            }
        current = next;
    }
    // A path without any names gives null, not this object.
    return any ? const_cast<GameObject*>(current) : nullptr;
}

std::string GameObject::Path() const {
    return parent_ ? parent_->Path() + "/" + name() : name();
}

Scene* GameObject::scene() const {
    const GameObject* top = this;
    while (top->parent_) top = top->parent_;
    return top->scene_;
}

GameObject* GameObject::root() {
    GameObject* top = this;
    while (top->parent_) top = top->parent_;
    return top;
}

Component* GameObject::AddComponent(const std::string& typeName) {
    auto component = ComponentRegistry::Create(typeName);
    if (!component) {
        Log::Error("unknown component type \"" + typeName + "\"");
        return nullptr;
    }
    Component* raw = component.get();
    AddComponentInstance(std::move(component));
    return raw;
}

void GameObject::AddComponentInstance(std::unique_ptr<Component> component) {
    component->AttachTo(this);
    Component& ref = *component;
    components_.push_back(std::move(component));
    // Told last, when the component already knows its object and is in the list.
    Engine::Instance().OnComponentAdded(ref);
}

std::unique_ptr<Component> GameObject::RemoveComponentInstance(Component* component) {
    auto it = std::find_if(components_.begin(), components_.end(), [&](auto& c) { return c.get() == component; });
    if (it == components_.end()) return nullptr;
    auto owned = std::move(*it);
    components_.erase(it);
    Engine::Instance().TreeChanged();
    return owned;
}

std::unique_ptr<GameObject> GameObject::DetachChild(GameObject* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == child; });
    if (it == children_.end()) return nullptr;
    auto owned = std::move(*it);
    children_.erase(it);
    owned->parent_ = nullptr;
    Engine::Instance().TreeChanged();
    return owned;
}

void GameObject::AdoptChild(std::unique_ptr<GameObject> child, int index) {
    Engine::Instance().TreeChanged();
    child->parent_ = this;
    // Only root objects carry a scene pointer; for others, scene() asks the root.
    child->scene_ = nullptr;
    if (index < 0 || index >= childCount())
        children_.push_back(std::move(child));
    else
        children_.insert(children_.begin() + index, std::move(child));
}

} // namespace engine
