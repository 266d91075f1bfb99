#pragma once

#include "engine/core/Component.h"
#include "engine/thread/ThreadPool.h"

#include <atomic>
#include <deque>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hub {

// A callback that waits in a dispatcher until the frame clock (game time, seconds since start)
// reaches `time`.
struct DelayedQueueItem {
    float time = 0;
    std::function<void()> action;
};

// What one dispatcher class shares across threads and instances: the two pending lists, each
// under its own lock, the count of running worker jobs, the registered component and the frame
// clock as the main thread last saw it. A lock is held only to append to a list or to take a
// batch out of it, never while a callback runs, and the two locks are never held together.
//
// Worker threads only append to the lists and read the published clock; every engine object is
// touched on the main thread alone. The main thread is the engine's: the thread that runs its
// frames and calls the dispatcher's handlers; before the engine has run a frame with a
// dispatcher, the process's first thread (the one the host runs the engine on) stands for it. A
// worker that comes first is never taken for it.
class DispatcherCore {
public:
    using Action = std::function<void()>;
    static constexpr int kMaxThreads = 8;

    // `create` makes and registers a dispatcher object; called on the main thread only.
    DispatcherCore(const char* name, void (*create)());
    DispatcherCore(const DispatcherCore&) = delete;
    DispatcherCore& operator=(const DispatcherCore&) = delete;

    const char* name() const { return name_; }

    // Any thread. A `delaySeconds` other than 0 (negative included) queues a delayed callback due
    // at the frame clock now plus the delay.
    void Queue(Action action, float delaySeconds);

    // Any thread. Blocks while kMaxThreads jobs of this class run, until one of them has ended and
    // `job` has taken its slot, then returns; `job` runs on a thread of this class's pool. A job
    // that throws is logged and frees its slot like any other.
    void RunAsync(Action job);
    int running() const { return numThreads_.load(); }

    // Whether the caller is on the engine's main thread.
    bool OnMainThread() const;
    // Called by the engine at the start of every frame (a frame-start hook registered with the
    // first dispatcher class): publishes the frame clock for workers, and makes the dispatcher
    // again when none is registered and work waits for one (a scene change took it away, or only
    // workers have used it so far), so that the work runs in this frame's drain.
    void OnFrame();
    // Called from the component's own handlers, which the engine runs on its main thread.
    void Register(engine::Component* component);
    // Forgets `component` if it is the registered one, and with it every callback still queued:
    // they belonged to that dispatcher.
    void Unregister(engine::Component* component);
    engine::Component* registered() const { return registered_.load(); }
    bool initialized() const { return initialized_.load(); }

    // One frame's drain for the registered `self`, on the main thread: first every immediate
    // callback queued before the drain, in order, then every delayed callback now due, in queue
    // order. A callback that throws ends the drain there (the failure is logged): the rest of that
    // batch is dropped, and after an immediate callback's failure the delayed step waits for the
    // next frame. A callback that makes `self` go (a scene change) ends the drain too.
    void Drain(engine::Component* self);

private:
    // The worker side of RunAsync: runs the job and logs whatever it throws.
    void RunAction(Action& job);
    // Hands a job that holds a slot to a thread of the pool.
    void Start(Action job);
    // The worker side once a job has ended: the job of a caller waiting for a slot, which takes
    // this job's slot and runs on the same thread at once, or nothing, and the slot is free.
    Action NextWaitingOrRelease();
    float FrameClock() const;
    void LogFailure(const char* what) const;
    bool HasWork();

    const char* name_;
    void (*create_)();

    std::mutex actionsLock_;
    std::vector<Action> actions_;
    std::mutex delayedLock_;
    std::vector<DelayedQueueItem> delayed_;

    // The batches taken out for the current frame; main thread only, reused every frame. They
    // live here rather than on the component so that a callback may destroy the component.
    std::vector<Action> currentActions_;
    std::vector<DelayedQueueItem> currentDelayed_;

    // The slots: taken and given back under slotsLock_, read without it.
    std::mutex slotsLock_;
    std::condition_variable slotFreed_;
    std::atomic<int> numThreads_{0};
    // Callers blocked for a slot, oldest first, each with the job it brought.
    struct Waiting {
        Action job;
        std::atomic<bool> started{false};
    };
    std::deque<Waiting*> waiting_;
    // One thread per slot at most, started as jobs come; a worker job may wait on anything, so
    // the class's jobs do not share threads with the process's computing pool.
    engine::ThreadPool pool_;
    std::atomic<engine::Component*> registered_{nullptr};
    std::atomic<bool> initialized_{false};
    std::atomic<float> publishedClock_{0};
};

// The main-thread dispatcher of one layer: a component on a scene object of its own, named
// Self::ObjectName, made on first use. Anything may hand it a callback for the main thread (at the
// next frame or after a delay) or a job for a worker thread; each class allows kMaxThreads worker
// jobs at once, independently of the other classes.
//
// The object is not kept across scene changes. When the registered dispatcher goes (its scene is
// unloaded, it is disabled or destroyed), its queued callbacks are dropped with it. A new one is
// made by the next use from the main thread, or at the start of the next frame when callbacks
// were queued from a worker meanwhile; they then run in that frame. (The per-frame part needs one
// use from the main thread after the engine was started, as the first use in the app is.)
template <class Self>
class MainThreadDispatcher : public engine::Component {
public:
    static constexpr int maxThreads = DispatcherCore::kMaxThreads;

    // Main thread: makes the dispatcher when none is registered, and has the frame loop look after
    // it from then on. Elsewhere it does nothing.
    static void Initialize();
    // Any thread.
    static void QueueOnMainThread(std::function<void()> action);
    static void QueueOnMainThread(std::function<void()> action, float time);
    // Runs `a` on a worker thread, after waiting for a free slot. The handle is always empty; the
    // job reports back through QueueOnMainThread or an atomic flag.
    static std::thread RunAsync(std::function<void()> a);

    // Set once a dispatcher of this class was made; never cleared.
    static bool initialized() { return core().initialized(); }
    // Worker jobs of this class started and not yet ended.
    static int numThreads() { return core().running(); }

    void Awake() override;
    void OnEnable() override;
    void Update() override;
    void OnDisable() override;
    void OnDestroy() override;

protected:
    // The registered dispatcher after Initialize, or null (on a worker thread, say).
    static Self* RegisteredInstance();

private:
    static DispatcherCore& core();
    // Makes the dispatcher object of this class; main thread only.
    static void Create();
};

} // namespace hub
