#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/core/Matrix.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

class Scene;

enum class DestroyMode { EndOfFrame, Immediate };

// A node of the scene tree: a name, an active flag, a parent, ordered children and components,
// and a local transform. A parent owns its children; a scene owns its root objects.
class GameObject : public Object {
public:
    // Creates an object under `parent`, or at the root of the active scene when parent is null.
    static GameObject* Create(std::string name, GameObject* parent = nullptr);

    // Queues destruction of the object (with its children and components) for the end of the
    // frame, or carries it out at once. Destroying twice is harmless.
    static void Destroy(GameObject* object, DestroyMode mode = DestroyMode::EndOfFrame);
    static void Destroy(Component* component, DestroyMode mode = DestroyMode::EndOfFrame);

    // Copies an object tree with its components; the copy is placed under `parent` (or at the
    // root of the active scene) and brought to life if active there.
    static GameObject* Instantiate(const GameObject& original, GameObject* parent = nullptr);

    // Keeps a root object (moving it to the root first) alive across scene changes.
    static void DontDestroyOnLoad(GameObject* object);

    // Finds an active object: a name is searched in every loaded scene, depth first; a path
    // ("A/B/C", a leading "/" allowed) is followed from a root object.
    static GameObject* Find(const std::string& nameOrPath);

    ~GameObject() override;

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const {
        for (const GameObject* o = this; o; o = o->parent_)
            if (!o->activeSelf_) return false;
        return true;
    }
    void SetActive(bool active);

    GameObject* parent() const { return parent_; }
    // Moves the object under a new parent (null: the root of its scene), as the last child.
    void SetParent(GameObject* newParent);
    int childCount() const { return static_cast<int>(children_.size()); }
    GameObject* GetChild(int index) const;
    const std::vector<std::unique_ptr<GameObject>>& children() const { return children_; }
    int GetSiblingIndex() const;
    void SetSiblingIndex(int index);
    void SetAsFirstSibling() { SetSiblingIndex(0); }
    void SetAsLastSibling();
    // Follows a relative path of child names ("a/b"); finds inactive children too.
    GameObject* FindChild(const std::string& path) const;
    // Path from the root, names joined with "/".
    std::string Path() const;

    Scene* scene() const;
    GameObject* root();

    Vector3 localPosition = Vector3::zero();
    Vector3 localEulerAngles = Vector3::zero();
    Vector3 localScale = Vector3::one();

    // World space: the local transforms of the object and every parent, each scaling, then
    // rotating (Euler angles in degrees: z, then x, then y), then moving. A root canvas keeps its
    // object at the screen's centre scaled by its factor, so the world positions of UI nodes are
    // screen pixels.
    Matrix4x4 localToWorldMatrix() const;
    Matrix4x4 worldToLocalMatrix() const;  // the identity when a zero scale cannot be undone
    Vector3 position() const;
    // Moves the object so its world position is `world`, through its parents' transforms. Under
    // a parent scaled to zero no local position reaches it; the object then stays where it is.
    void SetPosition(Vector3 world);
    Vector3 TransformPoint(Vector3 local) const { return localToWorldMatrix().MultiplyPoint(local); }
    Vector3 InverseTransformPoint(Vector3 world) const { return worldToLocalMatrix().MultiplyPoint(world); }

    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = component.get();
        Component::NoteFrameHandlers<T>(*raw);
        AddComponentInstance(std::move(component));
        return raw;
    }
    // Adds a component by its registered type name; null when the name is unknown.
    Component* AddComponent(const std::string& typeName);

    template <class T>
    T* GetComponent() const {
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->isDestroyed()) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> found;
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get()); t && !c->isDestroyed()) found.push_back(t);
        return found;
    }
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        if (includeInactive || activeInHierarchy())
            if (auto* t = GetComponent<T>()) return t;
        for (auto& child : children_)
            if (auto* t = child->GetComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> found;
        CollectInChildren(found, includeInactive);
        return found;
    }
    template <class T>
    T* GetComponentInParent() const {
        for (const GameObject* o = this; o; o = o->parent_)
            if (auto* t = o->GetComponent<T>()) return t;
        return nullptr;
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    bool isPendingDestroy() const { return pendingDestroy_; }

    // Adds a component made elsewhere; it comes to life as with AddComponent.
    void AddComponentInstance(std::unique_ptr<Component> component);

private:
    explicit GameObject(std::string name);
    // Moving objects between owners and taking components out is the engine's own work: done
    // from outside it would skip the lifecycle handlers the loop relies on.
    friend class Engine;
    friend class Scene;

    std::unique_ptr<GameObject> DetachChild(GameObject* child);
    void AdoptChild(std::unique_ptr<GameObject> child, int index = -1);
    void SetSceneOfRoot(Scene* scene) { scene_ = scene; }
    void MarkPendingDestroy() { pendingDestroy_ = true; }
    std::unique_ptr<Component> RemoveComponentInstance(Component* component);

    template <class T>
    void CollectInChildren(std::vector<T*>& found, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy()) return;
        for (auto* t : GetComponents<T>()) found.push_back(t);
        for (auto& child : children_) child->CollectInChildren(found, includeInactive);
    }

    bool activeSelf_ = true;
    bool pendingDestroy_ = false;
    GameObject* parent_ = nullptr;
    Scene* scene_ = nullptr;  // set on root objects only
    std::vector<std::unique_ptr<GameObject>> children_;
    std::vector<std::unique_ptr<Component>> components_;
};

} // namespace engine
