#pragma once

#include "engine/routine/Routine.h"

#include <coroutine>
#include <cstdint>

namespace engine {

// When in the frame a wait is tested.
enum class WaitPhase { Update, FixedUpdate, EndOfFrame };

// The base of every leaf wait. An awaiter derived from it registers itself as the current wait
// of its root operation when it suspends, and unregisters as it is destroyed, so stopping an
// operation from outside never leaves a dangling wait. Subclasses say when they are ready.
class Wait {
public:
    Wait() = default;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    virtual ~Wait();

    virtual WaitPhase phase() const { return WaitPhase::Update; }
    // Asked by the runner in the wait's phase of each frame after the one it suspended in.
    virtual bool Ready() = 0;

    bool await_ready() { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        Suspend(h.promise().root, h);
    }
    void await_resume() {}

    uint64_t suspendFrame() const { return suspendFrame_; }

private:
    void Suspend(RoutineRoot* root, std::coroutine_handle<> h);
    RoutineRoot* root_ = nullptr;
    uint64_t suspendFrame_ = 0;
    friend class RoutineRunner;
};

} // namespace engine
