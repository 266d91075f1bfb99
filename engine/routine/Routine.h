#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {

class Wait;
struct RoutineRoot;
template <class T>
class Task;

// Identifies a started step operation, for stopping it. Zero is "none".
struct RoutineHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(RoutineHandle, RoutineHandle) = default;
};

// How a failed step operation names its owner in the log ("\"Game/Target\" (Score)"): the
// engine, which knows components, sets it once; until then a failure is logged without it.
using OwnerDescription = std::string (*)(uint64_t owner);
void SetOwnerDescription(OwnerDescription describe);

namespace detail {

// What every step-operation frame keeps, whatever it returns: the root it runs under, the frame
// to resume when it ends, and an exception on its way to that frame.
struct TaskPromiseBase {
    RoutineRoot* root = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            return Continue(h.promise());
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception();

    // Where control goes once a frame has ended: back to its parent, unless the chain was asked
    // to stop (then back to the runner, which destroys it).
    static std::coroutine_handle<> Continue(TaskPromiseBase& promise) noexcept;
    // Whether control may enter a nested frame of this chain now.
    static bool MayEnter(const RoutineRoot* root) noexcept;
};

// Logs the exception that ended a chain, naming the owner's object and component, and marks the
// root failed (so the runner destroys the chain).
void ReportFailure(RoutineRoot* root, std::exception_ptr exception);
// Awaiting an empty task (one moved from) is refused: logged, and thrown at the co_await, so
// the awaiting chain fails like any other fault instead of touching a null frame.
[[noreturn]] void RefuseEmptyTask();

// Whether the chain the runner is running right now (the innermost, when one operation started
// another) was asked to stop; false outside any operation.
bool RunningChainStopRequested() noexcept;

template <class T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() { return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
    template <class U>
        requires std::is_convertible_v<U&&, T>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T TakeResult() {
        if (exception) std::rethrow_exception(std::exchange(exception, nullptr));
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object();
    void return_void() {}
    void TakeResult() {
        if (exception) std::rethrow_exception(std::exchange(exception, nullptr));
    }
};

} // namespace detail

// A resumable step operation: a C++20 coroutine that runs on the main thread and suspends on
// waits (frames, seconds, conditions, requests, nested operations). It does nothing until its
// owner takes it (Component::StartRoutine) or a parent operation co_awaits it; a nested operation
// lives in its parent's frame, so destroying the root destroys the whole chain, and every leaf
// wait unregisters itself as it is destroyed.
//
// `Task<T>` returns a value to the operation that awaits it (`T v = co_await Child();`), and an
// exception thrown inside it is rethrown at that `co_await`. `Routine` is `Task<void>`; only a
// `Routine` is started as a root.
template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    bool valid() const { return static_cast<bool>(handle_); }
    Handle release() { return std::exchange(handle_, {}); }

    // Awaiting an operation runs it as a nested step of the awaiting one; the awaiter resumes
    // once it has finished (at once, when it finishes without suspending) and gets its result.
    struct NestedAwaiter {
        Task child;
        bool await_ready() const noexcept { return !child.valid(); }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            auto& promise = child.handle_.promise();
            promise.root = parent.promise().root;
            promise.continuation = parent;
            // A chain that was asked to stop enters no new frame: control goes back to the
            // runner, which destroys it.
            if (!detail::TaskPromiseBase::MayEnter(promise.root)) return std::noop_coroutine();
            return child.handle_;
        }
        T await_resume() {
            if (!child.valid()) detail::RefuseEmptyTask();
            return child.handle_.promise().TakeResult();
        }
    };
    NestedAwaiter operator co_await() && noexcept { return NestedAwaiter{std::move(*this)}; }

private:
    friend promise_type;
    explicit Task(Handle h) : handle_(h) {}
    void Reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

using Routine = Task<void>;

inline Task<void> detail::TaskPromise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

// Asks, without suspending, whether the running operation's chain was asked to stop:
// `const bool stopped = co_await StopRequested(); if (stopped) co_return;` (never a co_await
// inside an if or while condition: see docs/ENGINE.md). Needed only right after a synchronous callback the
// operation invoked itself (it may have stopped the chain); after any other `co_await` a stopped
// chain is never resumed, so the answer there is always false.
// It is always ready and reads the chain the runner is running now.
struct StopRequested {
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    bool await_resume() const noexcept { return detail::RunningChainStopRequested(); }
};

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
