#include "engine/routine/Routine.h"

#include "engine/base/Log.h"

namespace engine::detail {

std::coroutine_handle<> TaskPromiseBase::Continue(TaskPromiseBase& promise) noexcept {
    if (!promise.continuation) {
        // The root ended; the runner destroys it once control is back.
        if (promise.root) promise.root->done = true;
        return std::noop_coroutine();
    }
    // A chain asked to stop, or one whose root failed, is not continued: control goes back to
    // the runner, which destroys the whole chain.
    if (!MayEnter(promise.root)) return std::noop_coroutine();
    return promise.continuation;
}

bool TaskPromiseBase::MayEnter(const RoutineRoot* root) noexcept {
    return !root || !(root->stopRequested || root->failed);
}


void TaskPromiseBase::unhandled_exception() {
    if (continuation) {
        // A nested operation hands its exception to the operation awaiting it, which may handle it.
        exception = std::current_exception();
        return;
    }
    std::string what = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    Log::Exception("step operation failed: " + what);
    if (root) root->failed = true;
}

} // namespace engine::detail
