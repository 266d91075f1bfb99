/*
 * Registers the Loom component and hands out its dispatcher instance.
 */
#include "hub/core/Loom.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(Loom, "Loom");

Loom* Loom::Current() { return RegisteredInstance(); }

} // namespace hub
