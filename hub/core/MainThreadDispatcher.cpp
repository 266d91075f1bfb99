#include "hub/core/MainThreadDispatcher.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "hub/core/Loom.h"
#include "hub/core/OtherThread.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace hub {
namespace {

// Spins for up to `limit` until `ready()` holds; true when it did. Hand-offs between the caller of
// RunAsync and the workers take microseconds when both sides are awake, and a sleep and wake-up
// many times that, so each side looks for a short while before it sleeps.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::microseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 1;; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) return ready();
    }
}

constexpr std::chrono::microseconds kSpin{50};
// A caller of RunAsync that finds every slot taken is blocked anyway: it looks for a free slot
// for longer before it sleeps, so a slot freed by a short job is taken at once instead of
// standing idle for the caller's wake-up (which takes as long as a job of a tenth of a
// millisecond).
constexpr std::chrono::microseconds kCallerSpin{1000};

// The process's worker threads, shared by every dispatcher class. A job goes straight to an idle
// thread; a thread is added only when none is idle, and threads are kept for later jobs, so the
// pool grows to the largest number of jobs that ran at once (the dispatchers' limits bound it) and
// no job starts a thread of its own after that. The most recently idle thread is used first, as
// it is the likeliest to be awake. The pool lives until the process ends.
class WorkerPool {
public:
    static WorkerPool& Get() {
        static WorkerPool* pool = new WorkerPool();
        return *pool;
    }

    // Runs `job` on a worker, then `released` once that worker is back on the idle list: a
    // submitter that `released` lets in then finds this worker, still awake, instead of waking a
    // sleeping one or starting a thread.
    void Submit(std::function<void()> job, std::function<void()> released) {
        Worker* worker = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                worker = idle_.back();
                idle_.pop_back();
            }
        }
        if (!worker) {
            worker = new Worker();
            worker->job = std::move(job);
            worker->released = std::move(released);
            worker->state.store(kHasJob);
            std::thread([this, worker] { Work(*worker); }).detach();
            return;
        }
        worker->job = std::move(job);
        worker->released = std::move(released);
        worker->state.store(kHasJob, std::memory_order_release);
        worker->state.notify_one();
    }

private:
    static constexpr int kIdle = 0;
    static constexpr int kHasJob = 1;

    // One thread's mailbox: the submitter that took the thread off the idle list writes the job,
    // then flips the state; only that submitter touches it until the thread is idle again.
    struct Worker {
        std::function<void()> job;
        std::function<void()> released;
        std::atomic<int> state{kIdle};
    };

    void Work(Worker& worker) {
        for (;;) {
            std::function<void()> job = std::move(worker.job);
            std::function<void()> released = std::move(worker.released);
            worker.job = nullptr;
            worker.released = nullptr;
            worker.state.store(kIdle, std::memory_order_relaxed);
            job();
            job = nullptr;
            {
                std::lock_guard lock(mutex_);
                idle_.push_back(&worker);
            }
            if (released) released();
            auto hasJob = [&] { return worker.state.load(std::memory_order_acquire) == kHasJob; };
            if (!SpinUntil(hasJob, kSpin))
                while (!hasJob()) worker.state.wait(kIdle, std::memory_order_acquire);
        }
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_;
};

// Every dispatcher class's core. Cores are made on first use, which may be on a worker.
std::mutex& CoresLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
std::vector<DispatcherCore*>& Cores() {
    static auto* cores = new std::vector<DispatcherCore*>();
    return *cores;
}

// Has the engine call OnFrame of every dispatcher class at the start of each frame, whatever
// scene changes and engine resets happen: registered once, with the first core.
void PumpEveryFrame() {
    static const bool registered = [] {
        engine::Engine::AddFrameStartHook([] {
            std::vector<DispatcherCore*> cores;
            {
                std::lock_guard lock(CoresLock());
                cores = Cores();
            }
            for (DispatcherCore* core : cores) core->OnFrame();
        });
        return true;
    }();
    (void)registered;
}

std::string Describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

DispatcherCore::DispatcherCore(const char* name, void (*create)())
    : name_(name), create_(create) {
    PumpEveryFrame();
    std::lock_guard lock(CoresLock());
    Cores().push_back(this);
}

bool DispatcherCore::OnMainThread() const { return engine::Engine::IsMainThread(); }

bool DispatcherCore::HasWork() {
    {
        std::lock_guard lock(actionsLock_);
        if (!actions_.empty()) return true;
    }
    std::lock_guard lock(delayedLock_);
    return !delayed_.empty();
}

void DispatcherCore::OnFrame() {
    publishedClock_.store(static_cast<float>(engine::Time::time()));
    if (!registered() && HasWork()) create_();
}

float DispatcherCore::FrameClock() const {
    // Worker threads may not read the engine's time; they use the clock of the last drain, at
    // most one frame old.
    return OnMainThread() ? static_cast<float>(engine::Time::time()) : publishedClock_.load();
}

void DispatcherCore::Queue(Action action, float delaySeconds) {
    if (!action) return;
    if (delaySeconds != 0) {
        DelayedQueueItem item{FrameClock() + delaySeconds, std::move(action)};
        std::lock_guard lock(delayedLock_);
        delayed_.push_back(std::move(item));
        return;
    }
    std::lock_guard lock(actionsLock_);
    actions_.push_back(std::move(action));
}

void DispatcherCore::RunAsync(Action job) {
    int running = numThreads_.load();
    for (;;) {
        if (running < kMaxThreads) {
            if (numThreads_.compare_exchange_weak(running, running + 1)) break;
            continue;  // `running` holds the new count
        }
        // Sleeps until a job ends (or another caller takes a slot), then looks again.
        if (!SpinUntil([&] { return numThreads_.load() != running; }, kCallerSpin)) numThreads_.wait(running);
        running = numThreads_.load();
    }
    WorkerPool::Get().Submit([this, job = std::move(job)]() mutable { RunAction(job); }, [this] { ReleaseSlot(); });
}

void DispatcherCore::RunAction(Action& job) {
    try {
        job();
    } catch (...) {
        // A job's failure is its own business; the slot is freed all the same.
    }
    // The job's captures go before its slot does.
    job = nullptr;
}

void DispatcherCore::ReleaseSlot() {
    numThreads_.fetch_sub(1);
    numThreads_.notify_all();
}

void DispatcherCore::Register(engine::Component* component) {
    publishedClock_.store(static_cast<float>(engine::Time::time()));
    registered_.store(component);
    initialized_.store(true);
}

void DispatcherCore::Unregister(engine::Component* component) {
    engine::Component* expected = component;
    if (!registered_.compare_exchange_strong(expected, nullptr)) return;
    // Take the callbacks out under the locks and drop them outside, as their captures may do
    // anything when destroyed.
    std::vector<Action> actions;
    std::vector<DelayedQueueItem> delayed;
    {
        std::lock_guard lock(actionsLock_);
        actions.swap(actions_);
    }
    {
        std::lock_guard lock(delayedLock_);
        delayed.swap(delayed_);
    }
}

void DispatcherCore::LogFailure(const char* what) const {
    engine::Log::Exception(std::string(name_) + ": a main-thread callback failed: " + what);
}

void DispatcherCore::Drain(engine::Component* self) {
    float now = static_cast<float>(engine::Time::time());
    publishedClock_.store(now);
    auto stillRegistered = [&] { return registered_.load() == self; };

    currentActions_.clear();
    {
        std::lock_guard lock(actionsLock_);
        currentActions_.swap(actions_);
    }
    for (auto& action : currentActions_) {
        try {
            action();
        } catch (...) {
            LogFailure(Describe(std::current_exception()).c_str());
            currentActions_.clear();
            return;
        }
        if (!stillRegistered()) {
            currentActions_.clear();
            return;
        }
    }
    currentActions_.clear();

    currentDelayed_.clear();
    {
        std::lock_guard lock(delayedLock_);
        size_t kept = 0;
        for (size_t i = 0; i < delayed_.size(); ++i) {
            if (delayed_[i].time <= now)
                currentDelayed_.push_back(std::move(delayed_[i]));
            else if (kept++ != i)
                delayed_[kept - 1] = std::move(delayed_[i]);
        }
        delayed_.erase(delayed_.begin() + static_cast<std::ptrdiff_t>(kept), delayed_.end());
    }
    for (auto& item : currentDelayed_) {
        try {
            item.action();
        } catch (...) {
            LogFailure(Describe(std::current_exception()).c_str());
            break;
        }
        if (!stillRegistered()) break;
    }
    currentDelayed_.clear();
}

template <class Self>
DispatcherCore& MainThreadDispatcher<Self>::core() {
    static DispatcherCore shared(Self::ObjectName, &MainThreadDispatcher<Self>::Create);
    return shared;
}

template <class Self>
void MainThreadDispatcher<Self>::Create() {
    engine::GameObject* object = engine::GameObject::Create(Self::ObjectName);
    Self* made = object->AddComponent<Self>();
    // Awake registers it already, unless a scene under construction holds its life back.
    if (!core().registered()) core().Register(made);
}

template <class Self>
void MainThreadDispatcher<Self>::Initialize() {
    DispatcherCore& c = core();
    if (!c.OnMainThread()) return;
    if (!c.registered()) Create();
}

template <class Self>
Self* MainThreadDispatcher<Self>::RegisteredInstance() {
    Initialize();
    return static_cast<Self*>(core().registered());
}

template <class Self>
void MainThreadDispatcher<Self>::QueueOnMainThread(std::function<void()> action) {
    QueueOnMainThread(std::move(action), 0.0f);
}

template <class Self>
void MainThreadDispatcher<Self>::QueueOnMainThread(std::function<void()> action, float time) {
    // From the main thread this also brings back a dispatcher that went with its scene.
    Initialize();
    core().Queue(std::move(action), time);
}

template <class Self>
std::thread MainThreadDispatcher<Self>::RunAsync(std::function<void()> a) {
    Initialize();
    core().RunAsync(std::move(a));
    return std::thread();
}

template <class Self>
void MainThreadDispatcher<Self>::Awake() {
    core().Register(this);
}

template <class Self>
void MainThreadDispatcher<Self>::OnEnable() {
    if (!core().registered()) core().Register(this);
}

template <class Self>
void MainThreadDispatcher<Self>::Update() {
    if (core().registered() == this) core().Drain(this);
}

template <class Self>
void MainThreadDispatcher<Self>::OnDisable() {
    core().Unregister(this);
}

template <class Self>
void MainThreadDispatcher<Self>::OnDestroy() {
    core().Unregister(this);
}

template class MainThreadDispatcher<Loom>;
template class MainThreadDispatcher<OtherThread>;

} // namespace hub
