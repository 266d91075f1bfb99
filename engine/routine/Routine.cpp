#include "engine/routine/Routine.h"

#include "engine/base/Log.h"

#include <atomic>

#include <stdexcept>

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
    ReportFailure(root, std::current_exception());
}

std::atomic<OwnerDescription> ownerDescription{nullptr};

void ReportFailure(RoutineRoot* root, std::exception_ptr exception) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    // Named like a handler's fault: the owner's object path and component type.
    const OwnerDescription describe = ownerDescription.load();
    std::string site = root && root->owner && describe ? describe(root->owner) : std::string();
    if (site.empty())
        Log::Exception("step operation failed: " + what);
    else
        Log::Exception("step operation of " + site + " failed: " + what);
    if (root) root->failed = true;
}

void RefuseEmptyTask() {
    const char* what = "co_await on a task that holds no operation (moved from, or awaited already)";
    Log::Error(std::string("step operation refused: ") + what);
    throw std::logic_error(what);
}

} // namespace engine::detail

namespace engine {

void SetOwnerDescription(OwnerDescription describe) { detail::ownerDescription.store(describe); }

} // namespace engine
