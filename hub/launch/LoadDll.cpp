#include "hub/launch/LoadDll.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(LoadDll, "LoadDll");

// The run-time code module loader lands with the module format; starting is recorded so the
// host and tests can see the hand-over happened.
void LoadDll::StartGame() { started_ = true; }

} // namespace hub
