#pragma once

#include "engine/routine/Routine.h"
#include "engine/routine/Wait.h"

#include <map>
#include <memory>
#include <vector>

namespace engine {

// Runs started step operations. Each root is resumed in the frame phase its current wait names;
// an operation stopped while it runs is only marked and is destroyed once its resume returns.
// Destroying a root destroys every nested operation and every wait in its chain.
class RoutineRunner {
public:
    RoutineRunner() = default;
    RoutineRunner(const RoutineRunner&) = delete;
    RoutineRunner& operator=(const RoutineRunner&) = delete;
    ~RoutineRunner();

    // Takes the operation and runs it at once up to its first wait.
    RoutineHandle Start(uint64_t owner, Routine routine);
    void Stop(RoutineHandle handle);
    void StopAll(uint64_t owner);
    void StopEverything();
    bool IsRunning(RoutineHandle handle) const;
    size_t count() const { return roots_.size(); }

    // Resumes every root whose wait in this phase is ready.
    void Tick(WaitPhase phase, uint64_t frame);

private:
    void Resume(RoutineRoot& root);
    bool IsBusy(const RoutineRoot& root) const;
    void Finish(uint64_t id);
    void DestroyRoot(std::map<uint64_t, std::unique_ptr<RoutineRoot>>::iterator it);

    std::map<uint64_t, std::unique_ptr<RoutineRoot>> roots_;  // ordered by start, so ticks run in start order
    uint64_t nextId_ = 1;
    // Roots being resumed right now, innermost last (an operation may start another).
    std::vector<RoutineRoot*> stack_;
};

} // namespace engine
