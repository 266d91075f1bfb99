#pragma once

#include "engine/ui/UIEvent.h"

#include <cstdint>

namespace hub {

// An event whose listeners get one 32-bit integer. A scene binds it like any event
// ([{"target": {"ref": "A/B"}, "method": "Name"}]); a bound method that takes an int32_t gets the
// event's value, one without an argument is simply called.
class IntEvent : public engine::UIEvent<int32_t> {};

} // namespace hub
