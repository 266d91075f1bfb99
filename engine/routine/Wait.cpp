#include "engine/routine/Wait.h"

#include "engine/base/Log.h"
#include "engine/time/Time.h"

namespace engine {

Wait::~Wait() {
    if (root_ && root_->wait == this) root_->wait = nullptr;
}

void Wait::Suspend(RoutineRoot* root, std::coroutine_handle<> h) {
    if (!root) {
        // Only operations started on an owner can be resumed; this one never will be.
        Log::Error("a step operation waited without being started on an owner");
        return;
    }
    root_ = root;
    suspendFrame_ = Time::frameCount();
    root->leaf = h;
    root->wait = this;
}

} // namespace engine
