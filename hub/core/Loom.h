#pragma once

#include "hub/core/MainThreadDispatcher.h"

namespace hub {

// The framework layer's main-thread dispatcher, on the scene object "Loom". The updaters run
// their unzip jobs through RunAsync.
class Loom final : public MainThreadDispatcher<Loom> {
public:
    static constexpr const char* ObjectName = "Loom";

    // Makes the dispatcher if needed (main thread), then returns it; null off the main thread
    // before one exists.
    static Loom* Current();
};

extern template class MainThreadDispatcher<Loom>;

} // namespace hub
