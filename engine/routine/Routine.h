#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace engine {

class Wait;
struct RoutineRoot;

// Identifies a started step operation, for stopping it. Zero is "none".
struct RoutineHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(RoutineHandle, RoutineHandle) = default;
};

// A resumable step operation: a C++20 coroutine that runs on the main thread and suspends on
// waits (frames, seconds, conditions, requests, nested operations). It does nothing until its
// owner takes it (Component::StartRoutine) or a parent operation co_awaits it; a nested operation
// lives in its parent's frame, so destroying the root destroys the whole chain, and every leaf
// wait unregisters itself as it is destroyed.
class [[nodiscard]] Routine {
public:
    struct promise_type {
        RoutineRoot* root = nullptr;
        std::coroutine_handle<> continuation;

        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Routine& operator=(Routine&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() { Reset(); }

    bool valid() const { return static_cast<bool>(handle_); }
    Handle release() { return std::exchange(handle_, {}); }

    // Awaiting an operation runs it as a nested step of the awaiting one; the awaiter resumes
    // once it has finished (at once, when it finishes without suspending).
    struct NestedAwaiter;
    NestedAwaiter operator co_await() && noexcept;

private:
    explicit Routine(Handle h) : handle_(h) {}
    void Reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    friend struct NestedAwaiter;
    Handle handle_;
};

struct Routine::NestedAwaiter {
    Routine child;
    bool await_ready() const noexcept { return !child.valid(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
        auto& promise = child.handle_.promise();
        promise.root = parent.promise().root;
        promise.continuation = parent;
        return child.handle_;
    }
    void await_resume() const noexcept {}
};

inline Routine::NestedAwaiter Routine::operator co_await() && noexcept { return NestedAwaiter{std::move(*this)}; }

// The bookkeeping of one started root operation, owned by the runner.
struct RoutineRoot {
    uint64_t id = 0;
    uint64_t owner = 0;            // the owning component's object id; 0 for the engine itself
    Routine::Handle handle;        // the root coroutine
    std::coroutine_handle<> leaf;  // the innermost suspended coroutine
    Wait* wait = nullptr;          // what the leaf waits on; null while running or when done
    bool done = false;
    bool failed = false;
    bool stopRequested = false;
};

} // namespace engine
