#pragma once

#include "engine/core/Component.h"

namespace hub {

// Keeps the global event bus from outliving what registered on it: its object survives scene
// changes, and when it is disabled (the app quitting, or the object switched off) it removes
// every listener of Messenger.
class MessengerHelper : public engine::Component {
public:
    void Awake() override;
    void OnDisable() override;
};

} // namespace hub
