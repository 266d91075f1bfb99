#include "engine/routine/RoutineRunner.h"

#include "engine/base/Log.h"

#include <exception>
#include <vector>

namespace engine {
namespace {

// The root whose code runs right now, innermost first; main thread only.
RoutineRoot* g_running = nullptr;

// Marks a root as running for as long as it is in scope, on every path out.
class BusyScope {
public:
    BusyScope(std::vector<RoutineRoot*>& stack, RoutineRoot& root) : stack_(stack), outer_(g_running) {
        stack_.push_back(&root);
        g_running = &root;
    }
    ~BusyScope() {
        stack_.pop_back();
        g_running = outer_;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::vector<RoutineRoot*>& stack_;
    RoutineRoot* outer_;
};

} // namespace

bool detail::RunningChainStopRequested() noexcept { return g_running && g_running->stopRequested; }

RoutineRunner::~RoutineRunner() { StopEverything(); }

RoutineHandle RoutineRunner::Start(uint64_t owner, Routine routine) {
    if (!routine.valid()) return {};
    auto root = std::make_unique<RoutineRoot>();
    root->id = nextId_++;
    root->owner = owner;
    root->handle = routine.release();
    root->handle.promise().root = root.get();
    root->leaf = root->handle;
    RoutineRoot& ref = *root;
    uint64_t id = root->id;
    roots_.emplace(id, std::move(root));
    Resume(ref);
    Finish(id);
    return RoutineHandle{id};
}

void RoutineRunner::Resume(RoutineRoot& root) {
    BusyScope busy(stack_, root);
    root.wait = nullptr;
    // Exceptions thrown by the operation's own code end in its promise; nothing escapes here.
    root.leaf.resume();
}

// Destroys a root that ended, failed or was stopped during its last resume.
void RoutineRunner::Finish(uint64_t id) {
    auto it = roots_.find(id);
    if (it == roots_.end()) return;
    RoutineRoot& root = *it->second;
    if (root.done || root.failed || root.stopRequested) DestroyRoot(it);
}

void RoutineRunner::DestroyRoot(std::map<uint64_t, std::unique_ptr<RoutineRoot>>::iterator it) {
    // Take the root out of the list first: waits and locals destroyed with the frame may stop
    // other operations, which must not see this one half torn down.
    std::unique_ptr<RoutineRoot> root = std::move(it->second);
    roots_.erase(it);
    if (root->handle) root->handle.destroy();
}

void RoutineRunner::Stop(RoutineHandle handle) {
    auto it = roots_.find(handle.id);
    if (it == roots_.end()) return;
    if (IsBusy(*it->second)) {
        it->second->stopRequested = true;
        return;
    }
    DestroyRoot(it);
}

void RoutineRunner::StopAll(uint64_t owner) {
    std::vector<uint64_t> ids;
    for (auto& [id, root] : roots_)
        if (root->owner == owner) ids.push_back(id);
    for (auto id : ids) Stop(RoutineHandle{id});
}

void RoutineRunner::StopEverything() {
    std::vector<uint64_t> ids;
    for (auto& [id, root] : roots_) ids.push_back(id);
    for (auto id : ids) Stop(RoutineHandle{id});
}

bool RoutineRunner::IsRunning(RoutineHandle handle) const {
    auto it = roots_.find(handle.id);
    return it != roots_.end() && !it->second->stopRequested && !it->second->done;
}

bool RoutineRunner::IsBusy(const RoutineRoot& root) const {
    for (RoutineRoot* r : stack_)
        if (r == &root) return true;
    return false;
}

void RoutineRunner::Tick(WaitPhase phase, uint64_t frame) {
    std::vector<uint64_t> ids;
    ids.reserve(roots_.size());
    for (auto& [id, root] : roots_) ids.push_back(id);
    for (auto id : ids) {
        auto it = roots_.find(id);
        if (it == roots_.end()) continue;
        RoutineRoot& root = *it->second;
        Wait* wait = root.wait;
        if (!wait || wait->phase() != phase) continue;
        // A wait is first tested in the frame after it suspended; the end-of-frame wait belongs
        // to the frame it was made in.
        bool due = phase == WaitPhase::EndOfFrame ? wait->suspendFrame() <= frame : wait->suspendFrame() < frame;
        if (!due) continue;
        // The test is user code (a request's poll may call progress handlers) and may stop this
        // very operation or destroy its owner: the root counts as busy meanwhile, so a stop only
        // marks it, and a marked root is destroyed instead of resumed.
        bool ready = false;
        {
            BusyScope busy(stack_, root);
            try {
                ready = wait->Ready();
            } catch (...) {
                // A throwing condition fails its chain like any other exception in it.
                detail::ReportFailure(&root, std::current_exception());
            }
        }
        if (root.stopRequested || root.failed) {
            Finish(id);
            continue;
        }
        if (!ready) continue;
        Resume(root);
        Finish(id);
    }
}

} // namespace engine
