#include "engine/routine/Routine.h"

#include "engine/platform/Log.h"

namespace engine {

std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
    auto& promise = h.promise();
    // A failed chain does not continue its parents: the runner destroys the whole root.
    if (promise.continuation && !(promise.root && promise.root->failed)) return promise.continuation;
    if (promise.root && !promise.continuation) promise.root->done = true;
    return std::noop_coroutine();
}

void Routine::promise_type::unhandled_exception() {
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

} // namespace engine
