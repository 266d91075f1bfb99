#pragma once

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/ui/PointerEvents.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hub {

// A list of callbacks for one kind of pointer event. Callbacks may be added and removed from any
// thread: each change builds a new list and swaps it in with a compare-and-swap loop, so no lock
// is taken and a dispatch under way keeps the list it started with (a callback removed during a
// dispatch still runs in it). Invoke is for the main thread.
class PointerCallbacks {
public:
    using DelegateCallback = std::function<void(engine::GameObject* go, engine::PointerEventData& eventData)>;
    using CallbackId = uint64_t;

    // Returns the id that removes it; 0 (nothing added) for an empty callback.
    CallbackId Add(DelegateCallback callback);
    // Unknown ids are ignored.
    void Remove(CallbackId id);
    void Clear();
    int count() const;
    bool empty() const { return count() == 0; }

    // Calls every callback in the order added; nothing when there is none.
    void Invoke(engine::GameObject* go, engine::PointerEventData& eventData) const;

private:
    struct Entry {
        CallbackId id;
        DelegateCallback callback;
    };
    using List = std::vector<Entry>;

    template <class Change>
    void Update(Change&& change);

    std::atomic<std::shared_ptr<const List>> list_{std::make_shared<const List>()};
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
