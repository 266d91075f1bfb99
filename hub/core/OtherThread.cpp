/*
 * Registers the component type and hands out its dispatcher through RegisteredInstance.
 */
#include "hub/core/OtherThread.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(OtherThread, "OtherThread");

OtherThread* OtherThread::currentThread() { return RegisteredInstance(); }

} // namespace hub
