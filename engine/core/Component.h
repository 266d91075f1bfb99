#pragma once

#include "engine/core/Object.h"
#include "engine/routine/Routine.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <type_traits>
#include <unordered_map>

namespace engine {

class GameObject;
class SceneReader;

// Old id -> new id, filled while an object tree is copied, so that a copy's references to
// objects inside the copied tree point at the copies.
using ReferenceMap = std::unordered_map<ObjectId, ObjectId>;

template <class T>
void RemapRef(ObjectRef<T>& ref, const ReferenceMap& map) {
    auto it = map.find(ref.id());
    if (it != map.end()) ref = ObjectRef<T>(dynamic_cast<T*>(Object::FindById(it->second)));
}

// A behaviour attached to a GameObject. The engine calls the lifecycle handlers on the main
// thread, in this order: Awake once when the object is first active in the hierarchy, OnEnable
// each time it becomes active and enabled, Start once before its first Update, then Update /
// FixedUpdate / LateUpdate every frame while active and enabled, OnDisable when it stops being
// so, and OnDestroy once when it is destroyed (after OnDisable).
class Component : public Object {
public:
    Component() = default;
    // Copies carry the fields of a subclass but none of the engine's bookkeeping.
    Component(const Component& other);
    ~Component() override;

    GameObject* gameObject() const { return gameObject_; }
    bool enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool isActiveAndEnabled() const;

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

    // Reads this component's fields from a scene or template description. Called after the
    // whole tree is built, so references to other objects of the tree resolve.
    virtual void Deserialize(const nlohmann::json& fields, SceneReader& reader);
    // Called on a copy after its tree was copied: point references at the copied objects.
    virtual void RemapReferences(const ReferenceMap& map);

    // Step operations owned by this component: they stop when the component is destroyed or its
    // object is deactivated, and when stopped explicitly.
    RoutineHandle StartRoutine(Routine routine);
    void StopRoutine(RoutineHandle handle);
    void StopAllRoutines();

    // True from the moment the component is destroyed (its OnDisable and OnDestroy run then); it
    // is freed right after.
    bool isDestroyed() const { return life_.destroyed; }

private:
    // The engine alone keeps the lifecycle state; code built on the engine only reads it through
    // the queries above, so a loaded module cannot put a component in a state the loop never
    // expects.
    friend class Engine;
    friend class GameObject;
    friend class ComponentRegistry;

    struct LifeState {
        bool awoken = false;
        bool started = false;
        bool enabledCalled = false;  // OnEnable ran and OnDisable has not
        bool destroyed = false;
    };
    LifeState& life() { return life_; }
    const LifeState& life() const { return life_; }
    void AttachTo(GameObject* owner) { gameObject_ = owner; }

    // The per-frame handlers a component's type declares, so the loop does not call the empty
    // ones of every component three or four times a frame. Known when the component was made
    // from its type (AddComponent<T>, the registry); a component handed over as a plain
    // Component keeps all bits and gets every call.
    enum FrameHandler : uint8_t { kUpdate = 1, kFixedUpdate = 2, kLateUpdate = 4, kAllFrameHandlers = 7 };
    template <class T>
    static constexpr uint8_t FrameHandlersOf() {
        // Naming the member through T finds the most derived declaration; it is Component's own
        // exactly when no class down to T overrides it. A member that cannot be named from here
        // (an override made private) counts as declared.
        using Base = void (Component::*)();
        uint8_t handlers = 0;
        if constexpr (!requires { requires std::is_same_v<decltype(&T::Update), Base>; }) handlers |= kUpdate;
        if constexpr (!requires { requires std::is_same_v<decltype(&T::FixedUpdate), Base>; }) handlers |= kFixedUpdate;
        if constexpr (!requires { requires std::is_same_v<decltype(&T::LateUpdate), Base>; }) handlers |= kLateUpdate;
        return handlers;
    }
    template <class T>
    static void NoteFrameHandlers(Component& component) {
        component.frameHandlers_ = FrameHandlersOf<T>();
    }

    GameObject* gameObject_ = nullptr;  // the owner; it outlives its components
    bool enabled_ = true;
    LifeState life_;
    uint8_t frameHandlers_ = kAllFrameHandlers;
    int32_t frameSlot_ = -1;  // where the engine lists it among this frame's components, or -1
};

} // namespace engine
