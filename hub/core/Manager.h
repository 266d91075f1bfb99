#pragma once

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"

#include <string>

namespace hub {

// The single-instance pattern of the hub's managers. `Instance()` creates, on first use, a scene
// object named T::ObjectName carrying T, kept across scene changes; a T that comes to life while
// another instance exists destroys its own object. A subclass of T (a test double) that comes to
// life first becomes the instance. T declares `static constexpr const char* ObjectName`.
template <class T>
class Manager : public engine::Component {
public:
    static T* Instance() {
        if (T* existing = instance_.Get()) return existing;
        engine::GameObject* object = engine::GameObject::Create(T::ObjectName);
        T* made = object->AddComponent<T>();
        // Awake has run if the active scene accepts new objects; a component made while a scene
        // is being built becomes the instance when that scene comes to life.
        if (!instance_) instance_ = engine::ObjectRef<T>(made);
        return made;
    }
    static bool IsInited() { return static_cast<bool>(instance_); }

    void Awake() override {
        T* self = static_cast<T*>(this);
        if (T* existing = instance_.Get(); existing && existing != self) {
            engine::GameObject::Destroy(gameObject());
            return;
        }
        instance_ = engine::ObjectRef<T>(self);
        engine::GameObject::DontDestroyOnLoad(gameObject());
        OnCreated();
    }

    void OnDestroy() override {
        if (instance_.Get() == static_cast<T*>(this)) instance_.Reset();
    }

protected:
    // The manager's own set-up, run once for the instance that is kept.
    virtual void OnCreated() {}
    bool isInstance() const { return instance_.Get() == static_cast<const T*>(this); }

private:
    static inline engine::ObjectRef<T> instance_;
};

} // namespace hub
