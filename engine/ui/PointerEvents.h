#pragma once

#include "engine/core/GameObject.h"
#include "engine/core/Math.h"

#include <vector>

namespace engine {

class Camera;
class Graphic;

enum class PointerButton { Left, Right, Middle };

// One graphic under a screen point. Kept by handle: a list of results may outlive the objects.
struct RaycastResult {
    ObjectRef<GameObject> gameObject;
    ObjectRef<Graphic> graphic;
    Vector2 screenPosition;
    // Drawing position over all canvases: a higher index is drawn later, on top.
    int drawIndex = -1;
    // The camera that sees the canvas hit; none for a screen-space canvas, which is drawn over
    // the screen without one (so screen and canvas points convert without a camera).
    ObjectRef<Camera> eventCamera;
    GameObject* object() const { return gameObject.Get(); }
    bool isValid() const { return gameObject.Get() != nullptr; }
};

// The state of one pointer (the mouse or one finger), handed to every pointer handler. The
// dispatcher keeps one per pointer id between events; handlers may read it and mark it used.
struct PointerEventData {
    int pointerId = 0;
    PointerButton button = PointerButton::Left;
    Vector2 position;       // now, screen pixels
    Vector2 pressPosition;  // where the current press began
    Vector2 delta;          // since the previous event of this pointer
    bool pressed = false;   // between a down and its up
    bool dragging = false;
    bool eligibleForClick = false;
    int clickCount = 0;     // clicks in quick succession, this one included
    double clickTime = 0;   // unscaled time of the last click
    bool used = false;

    ObjectRef<GameObject> pointerEnter;     // the topmost object under the pointer
    ObjectRef<GameObject> rawPointerPress;  // the object hit when the press began
    ObjectRef<GameObject> pointerPress;     // the object that took the press (down or click handler)
    ObjectRef<GameObject> pointerDrag;      // the object that takes drags of this press
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;
    // The object under the pointer and its parents, which have had an enter and no exit yet.
    std::vector<ObjectRef<GameObject>> hovered;

    // The cameras of the hit under the pointer and of the hit where the press began.
    const ObjectRef<Camera>& enterEventCamera() const { return pointerCurrentRaycast.eventCamera; }
    const ObjectRef<Camera>& pressEventCamera() const { return pointerPressRaycast.eventCamera; }

    GameObject* pressedObject() const { return pointerPress.Get(); }
    GameObject* draggedObject() const { return pointerDrag.Get(); }
    GameObject* enteredObject() const { return pointerEnter.Get(); }
    void Use() { used = true; }
};

// Pointer handlers: a component implements the ones it wants. They are called on the main thread
// by the EventSystem, only while the component is active and enabled.
class IPointerDownHandler {
public:
    virtual ~IPointerDownHandler() = default;
    virtual void OnPointerDown(PointerEventData& eventData) = 0;
};
class IPointerUpHandler {
public:
    virtual ~IPointerUpHandler() = default;
    virtual void OnPointerUp(PointerEventData& eventData) = 0;
};
class IPointerClickHandler {
public:
    virtual ~IPointerClickHandler() = default;
    virtual void OnPointerClick(PointerEventData& eventData) = 0;
};
class IPointerEnterHandler {
public:
    virtual ~IPointerEnterHandler() = default;
    virtual void OnPointerEnter(PointerEventData& eventData) = 0;
};
class IPointerExitHandler {
public:
    virtual ~IPointerExitHandler() = default;
    virtual void OnPointerExit(PointerEventData& eventData) = 0;
};
class IBeginDragHandler {
public:
    virtual ~IBeginDragHandler() = default;
    virtual void OnBeginDrag(PointerEventData& eventData) = 0;
};
class IDragHandler {
public:
    virtual ~IDragHandler() = default;
    virtual void OnDrag(PointerEventData& eventData) = 0;
};
class IEndDragHandler {
public:
    virtual ~IEndDragHandler() = default;
    virtual void OnEndDrag(PointerEventData& eventData) = 0;
};

// Finding and calling handlers. Every walk runs over handles taken before the first call, so a
// handler may add, remove or destroy components and objects.
class PointerDispatch {
public:
    // True when `object` has an active, enabled component implementing H.
    template <class H>
    static bool Has(const GameObject* object) {
        if (!object) return false;
        for (auto& c : object->components())
            if (dynamic_cast<H*>(c.get()) && c->isActiveAndEnabled()) return true;
        return false;
    }

    // The nearest of `object` and its parents that has a handler of type H.
    template <class H>
    static GameObject* FindUp(GameObject* object) {
        for (GameObject* o = object; o; o = o->parent())
            if (Has<H>(o)) return o;
        return nullptr;
    }

    // Calls (handler->*method)(data) on every H of `object`; true when there was one.
    template <class H>
    static bool Execute(GameObject* object, PointerEventData& data, void (H::*method)(PointerEventData&)) {
        if (!object) return false;
        std::vector<ObjectRef<Component>> components;
        for (auto& c : object->components()) components.emplace_back(c.get());
        bool any = false;
        for (auto& ref : components) {
            Component* c = ref.Get();
            if (!c || !c->isActiveAndEnabled()) continue;
            if (auto* handler = dynamic_cast<H*>(c)) {
                any = true;
                (handler->*method)(data);
            }
        }
        return any;
    }

    // Execute on the nearest object up from `object` that has an H; returns that object by
    // handle, as the handler may have destroyed it.
    template <class H>
    static ObjectRef<GameObject> ExecuteUp(GameObject* object, PointerEventData& data,
                                           void (H::*method)(PointerEventData&)) {
        ObjectRef<GameObject> target(FindUp<H>(object));
        if (GameObject* found = target.Get()) Execute<H>(found, data, method);
        return target;
    }
};

} // namespace engine
