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

// How long a caller of RunAsync that finds no free slot looks for one before it sleeps.
constexpr std::chrono::microseconds kCallerLook{50};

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

} // namespace

DispatcherCore::DispatcherCore(const char* name, void (*create)())
    : name_(name), create_(create), pool_(kMaxThreads, name) {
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
    std::unique_lock lock(slotsLock_);
    if (numThreads_.load() < kMaxThreads) {
        numThreads_.fetch_add(1);
        lock.unlock();
        Start(std::move(job));
        return;
    }
    // Every slot is taken: the job waits with its caller, and the worker whose job ends first
    // runs it next on its own thread, so a freed slot never waits for a thread to wake up.
    Waiting waiting;
    waiting.job = std::move(job);
    waiting_.push_back(&waiting);
    lock.unlock();
    // The caller is blocked until a job ends whatever it does. Short jobs end within
    // microseconds, sooner than a sleeping caller is woken, so it looks for a little while before
    // it sleeps; only the blocked caller does: the workers sleep as soon as they run out of work.
    const auto deadline = std::chrono::steady_clock::now() + kCallerLook;
    for (int i = 1; !waiting.started.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) {
            lock.lock();
            slotFreed_.wait(lock, [&] { return waiting.started.load(std::memory_order_acquire); });
            break;
        }
    }
}

void DispatcherCore::Start(Action job) {
    try {
        pool_.Submit([this, job = std::move(job)]() mutable {
            for (;;) {
                RunAction(job);
                job = NextWaitingOrRelease();
                if (!job) return;
            }
        });
    } catch (...) {
        // The job never reached a thread (no memory for the queue): its slot goes to the next
        // waiting job or back at once.
        if (Action next = NextWaitingOrRelease()) Start(std::move(next));
        throw;
    }
}

void DispatcherCore::RunAction(Action& job) {
    try {
        job();
    } catch (...) {
        // A job's failure is its own business: it is told, and the slot is freed all the same.
        engine::Log::Exception(std::string(name_) + ": a worker job failed: " + engine::ExceptionText(std::current_exception()));
    }
    // The job's captures go before its slot does.
    try {
        job = nullptr;
    } catch (...) {
    }
}

DispatcherCore::Action DispatcherCore::NextWaitingOrRelease() {
    std::lock_guard lock(slotsLock_);
    if (waiting_.empty()) {
        numThreads_.fetch_sub(1);
        return nullptr;
    }
    Waiting* next = waiting_.front();
    waiting_.pop_front();
    Action job = std::move(next->job);
    // The last touch of the caller's record: once it sees this, the caller returns.
    next->started.store(true, std::memory_order_release);
    slotFreed_.notify_all();
    return job;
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
            LogFailure(engine::ExceptionText(std::current_exception()).c_str());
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
            LogFailure(engine::ExceptionText(std::current_exception()).c_str());
            break;
        }
        if (!stillRegistered()) break;
    }
    currentDelayed_.clear();
}

template <class Self>
DispatcherCore& MainThreadDispatcher<Self>::core() {
    // Kept for the life of the process: a worker job may still run, and reach its core, while the
    // process's static objects go at exit.
    static auto* shared = new DispatcherCore(Self::ObjectName, &MainThreadDispatcher<Self>::Create);
    return *shared;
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
