/*
 * Clears the whole event bus whenever its object is disabled; enabling the object again does not
 * bring the removed listeners back.
 */
#include "hub/ui/MessengerHelper.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "hub/util/Messenger.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(MessengerHelper, "MessengerHelper");

void MessengerHelper::Awake() { engine::GameObject::DontDestroyOnLoad(gameObject()); }

void MessengerHelper::OnDisable() { Messenger::Cleanup(); }

} // namespace hub
