#pragma once

#include "engine/base/Signal.h"
#include "engine/core/Object.h"

namespace engine {

// The owners of the main thread's signals: engine objects, looked up in the object registry
// (the main thread's, which is why only a main-thread signal takes them).
struct ObjectOwners {
    using Owner = Object;
    static constexpr bool kTakesOwners = true;
    static uint64_t IdOf(const Object& owner) { return owner.instanceId(); }
    static bool Alive(uint64_t id) { return Object::FindById(id) != nullptr; }
};

// A listener list of the main thread; a listener may be tied to an object it lives with.
template <class... Args>
using Signal = BasicSignal<NoLock, ObjectOwners, Args...>;

} // namespace engine
