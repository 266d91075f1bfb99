/*
 * Turns left-button pointer events into a pressed state and the onClick event. The pressed state
 * is only for readers of isPressed(): the click handler does not look at it but tests the button
 * and interactability again.
 */
#include "engine/ui/Button.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/CanvasGroup.h"

#include <nlohmann/json.hpp>

namespace engine {

HUBKIT_REGISTER_COMPONENT(Button, "Button");

bool Button::IsInteractable() const { return interactable && CanvasGroup::InteractableAt(gameObject()); }

void Button::OnPointerDown(PointerEventData& eventData) {
    if (eventData.button != PointerButton::Left || !IsInteractable()) return;
    pressed_ = true;
}

// Interactability is not tested here, so a button switched off while held still loses its pressed
// state on release.
void Button::OnPointerUp(PointerEventData& eventData) {
    if (eventData.button != PointerButton::Left) return;
    pressed_ = false;
}

void Button::OnPointerClick(PointerEventData& eventData) {
    if (eventData.button != PointerButton::Left || !isActiveAndEnabled() || !IsInteractable()) return;
    onClick.Invoke();
}

void Button::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    SceneReader::Read(fields, "interactable", interactable);
    // Without the key, onClick keeps the listeners it has.
    if (fields.contains("onClick")) onClick.Deserialize(fields["onClick"], reader);
}

void Button::RemapReferences(const ReferenceMap& map) { onClick.RemapReferences(map); }

} // namespace engine
