#pragma once

#include "hub/core/MainThreadDispatcher.h"

namespace hub {

// The ads layer's main-thread dispatcher, on the scene object "OtherThread". It has its own
// queues and its own limit of worker jobs, apart from Loom's.
class OtherThread final : public MainThreadDispatcher<OtherThread> {
public:
    static constexpr const char* ObjectName = "OtherThread";

    // Makes the dispatcher if needed (main thread), then returns it; null off the main thread
    // before one exists.
    static OtherThread* currentThread();
};

extern template class MainThreadDispatcher<OtherThread>;

} // namespace hub
