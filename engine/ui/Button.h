#pragma once

#include "engine/core/Component.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/UIEvent.h"

namespace engine {

// A pressable control: a click of the left button on it (pressed and released over it) invokes
// onClick, while it is interactable and every group above it is. The hit area is the graphics of
// the button's object and of its children.
class Button : public Component, public IPointerDownHandler, public IPointerUpHandler, public IPointerClickHandler {
public:
    bool interactable = true;
    UIEvent<> onClick;

    bool IsInteractable() const;
    bool isPressed() const { return pressed_; }

    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;
    void OnPointerClick(PointerEventData& eventData) override;

    void OnDisable() override { pressed_ = false; }
    // Reads "interactable" and "onClick" ([{"target": {"ref": ...}, "method": "Name"}]).
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
    void RemapReferences(const ReferenceMap& map) override;

private:
    bool pressed_ = false;
};

} // namespace engine
