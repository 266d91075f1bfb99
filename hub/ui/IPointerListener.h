#pragma once

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Signal.h"
#include "engine/ui/PointerEvents.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace hub {

// A list of callbacks for one kind of pointer event. Callbacks may be added and removed from any
// thread: the list is a LockedSignal, so a change takes a short lock to swap in a new list and a
// dispatch under way keeps the list it started with (a callback removed during a dispatch still
// runs in it). Invoke is for the main thread.
class PointerCallbacks {
public:
    using DelegateCallback = std::function<void(engine::GameObject* go, engine::PointerEventData& eventData)>;
    using CallbackId = uint64_t;

    // Returns the id that removes it; 0 (nothing added) for an empty callback.
    CallbackId Add(DelegateCallback callback) { return callbacks_.AddListener(std::move(callback)); }
    // Unknown ids are ignored.
    void Remove(CallbackId id) { callbacks_.RemoveListener(id); }
    void Clear() { callbacks_.RemoveAllListeners(); }
    int count() const { return callbacks_.listenerCount(); }
    bool empty() const { return count() == 0; }

    // Calls every callback in the order added; nothing when there is none.
    void Invoke(engine::GameObject* go, engine::PointerEventData& eventData) const { callbacks_.Invoke(go, eventData); }

private:
    engine::LockedSignal<engine::GameObject*, engine::PointerEventData&> callbacks_;
};

// Relays the pointer events of a UI object to callbacks, so code that does not own a component
// on the object can follow its clicks, presses, hovering and drags. Having it makes the object
// take clicks, presses and drags that would otherwise reach a parent.
class IPointerListener : public engine::Component,
                         public engine::IPointerClickHandler,
                         public engine::IPointerDownHandler,
                         public engine::IPointerEnterHandler,
                         public engine::IPointerExitHandler,
                         public engine::IPointerUpHandler,
                         public engine::IDragHandler {
public:
    using DelegateCallback = PointerCallbacks::DelegateCallback;

    // The listener on `go`, added first when there is none; null for a null object.
    static IPointerListener* Get(engine::GameObject* go);

    PointerCallbacks OnClick;
    PointerCallbacks OnDown;
    PointerCallbacks OnEnter;
    PointerCallbacks OnExit;
    PointerCallbacks OnUp;
    PointerCallbacks OnDragging;

    IPointerListener() = default;
    // A copy (an instantiated template) starts without callbacks: they capture the original's
    // owners.
    IPointerListener(const IPointerListener& other) : engine::Component(other) {}

    void OnPointerClick(engine::PointerEventData& eventData) override { OnClick.Invoke(gameObject(), eventData); }
    void OnPointerDown(engine::PointerEventData& eventData) override { OnDown.Invoke(gameObject(), eventData); }
    void OnPointerEnter(engine::PointerEventData& eventData) override { OnEnter.Invoke(gameObject(), eventData); }
    void OnPointerExit(engine::PointerEventData& eventData) override { OnExit.Invoke(gameObject(), eventData); }
    void OnPointerUp(engine::PointerEventData& eventData) override { OnUp.Invoke(gameObject(), eventData); }
    void OnDrag(engine::PointerEventData& eventData) override { OnDragging.Invoke(gameObject(), eventData); }
};

} // namespace hub
