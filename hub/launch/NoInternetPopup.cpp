/*
 * Registers the popup and its close action by name; closing destroys the whole game object, not
 * just this component.
 */
#include "hub/launch/NoInternetPopup.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/ui/UIEvent.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(NoInternetPopup, "NoInternetPopup");
HUBKIT_REGISTER_ACTION(NoInternetPopup, OnClickClose);

void NoInternetPopup::OnClickClose() { engine::GameObject::Destroy(gameObject()); }

} // namespace hub
