#include "engine/core/Engine.h"

#include "engine/core/Component.h"
#include "engine/core/Contained.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/core/Signal.h"
#include "engine/base/Log.h"
#include "engine/base/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

namespace engine {
namespace {

Engine*& EnginePointer() {
    static Engine* engine = nullptr;
    return engine;
}

// Runs `fn` on each component of the subtree whose objects are active, parents before children,
// over snapshots of ids so a handler may add, remove or destroy.
template <class Fn>
void ForEachActiveComponent(GameObject& object, Fn&& fn) {
    if (!object.activeSelf()) return;
    ObjectRef<GameObject> self(&object);
    std::vector<ObjectRef<Component>> components;
    for (auto& c : object.components()) components.emplace_back(c.get());
    for (auto& ref : components)
        if (Component* c = ref.Get(); c && !c->isDestroyed()) fn(*c);
    // A handler may have destroyed the object itself at once.
    if (!self) return;
    std::vector<ObjectRef<GameObject>> children;
    for (auto& child : object.children()) children.emplace_back(child.get());
    for (auto& ref : children)
        if (GameObject* child = ref.Get(); child && child->parent() == &object) ForEachActiveComponent(*child, fn);
}

// The registered name of a component's type, else its C++ name.
std::string TypeNameOf(const Component& component) {
    std::string registered = ComponentRegistry::NameOf(component);
    if (!registered.empty()) return registered;
    const char* raw = typeid(component).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : raw;
}

void ReportFault(ObjectId component, const char* handler, const std::string& what) {
    // The handler may have destroyed its own component, or the whole object, before it threw.
    std::string site = Engine::DescribeComponent(component);
    if (site.empty()) site = "a component that it destroyed";
    Log::Exception(std::string(handler) + " of " + site + " threw: " + what);
}

// Calls one lifecycle handler. A fault stays in the handler that raised it: it is logged with
// the object, the component's type and the handler, and whoever called goes on with the next
// one, so one faulty component (possibly from a module loaded at run time) does not stop the
// frame loop or leave a tree half taken down.
template <class Fn>
void Contained(Component& component, const char* handler, Fn&& call) {
    ObjectId id = component.instanceId();
    try {
        call();
    } catch (const std::exception& e) {
        ReportFault(id, handler, e.what());
    } catch (...) {
        ReportFault(id, handler, "an exception of unknown type");
    }
}

// The frame thread and the frame-start hooks outlive every engine instance.
std::atomic<std::thread::id>& MainThreadId() {
    static std::atomic<std::thread::id> id{};
    return id;
}
// Other threads add hooks (a dispatcher made on a worker, a message sent from one).
LockedSignal<>& FrameStartHooks() {
    static auto* hooks = new LockedSignal<>();
    return *hooks;
}

} // namespace

std::string Engine::DescribeComponent(ObjectId component) {
    auto* c = dynamic_cast<Component*>(Object::FindById(component));
    if (!c) return {};
    std::string object = c->gameObject() ? "\"" + c->gameObject()->Path() + "\"" : "a detached component";
    return object + " (" + TypeNameOf(*c) + ")";
}

namespace {
// Step operations sit below the engine and name a failed one's owner through it.
const bool ownersDescribed = (SetOwnerDescription(&Engine::DescribeComponent), true);
} // namespace

bool Engine::IsMainThread() { return MainThreadId().load() == std::this_thread::get_id(); }

void Engine::AddFrameStartHook(std::function<void()> hook) {
    if (!hook) return;
    FrameStartHooks().AddListener([hook = std::move(hook)] { Contained("a frame-start hook", hook); });
}

Engine& Engine::Instance() {
    auto*& engine = EnginePointer();
    // Never destroyed at exit: the host tears down explicitly with Reset.
    if (!engine) engine = new Engine();
    return *engine;
}

Engine::Engine() : clock_(Clock::Make(ClockKind::Virtual)) {
    Time::SetClock(clock_.get());
    MainThreadId().store(std::this_thread::get_id());
    scenes_.push_back(std::make_unique<Scene>("Untitled"));
    persistent_ = std::make_unique<Scene>("DontDestroyOnLoad", true);
}

Engine::~Engine() {
    Teardown();
    Time::SetClock(nullptr);
}

void Engine::Reset(ClockKind clock, double frameStep) {
    Engine& engine = Instance();
    engine.Teardown();
    engine.clock_ = Clock::Make(clock, frameStep);
    Time::SetClock(engine.clock_.get());
    engine.time_ = TimeState{};
    engine.scenes_.push_back(std::make_unique<Scene>("Untitled"));
    engine.persistent_ = std::make_unique<Scene>("DontDestroyOnLoad", true);
    engine.TreeChanged();
}

void Engine::Teardown() {
    // Objects first (their OnDestroy may still use systems), then operations, then systems.
    for (int pass = 0; pass < 4; ++pass) {
        auto roots = AllRoots();
        if (roots.empty()) break;
        std::vector<ObjectRef<GameObject>> refs(roots.begin(), roots.end());
        for (auto& ref : refs)
            if (GameObject* go = ref.Get()) DestroyNow(*go);
    }
    routines_.StopEverything();
    destroyQueue_.clear();
    componentDestroyQueue_.clear();
    endOfFrame_.clear();
    while (!systemOrder_.empty()) {
        EngineSystem* last = systemOrder_.back();
        systemOrder_.pop_back();
        for (auto it = systems_.begin(); it != systems_.end(); ++it)
            if (it->second.get() == last) {
                systems_.erase(it);
                break;
            }
    }
    systems_.clear();
    scenes_.clear();
    persistent_.reset();
    TreeChanged();
}

Scene& Engine::AddScene(std::string name) {
    TreeChanged();
    scenes_.push_back(std::make_unique<Scene>(std::move(name)));
    return *scenes_.back();
}

void Engine::ReplaceScenes(std::unique_ptr<Scene> scene) {
    std::vector<std::unique_ptr<Scene>> old;
    old.swap(scenes_);
    scenes_.push_back(std::move(scene));
    TreeChanged();
    for (auto& s : old) {
        std::vector<ObjectRef<GameObject>> refs;
        for (auto& r : s->roots()) refs.emplace_back(r.get());
        for (auto& ref : refs)
            if (GameObject* go = ref.Get()) DestroyNow(*go);
    }
}

std::vector<GameObject*> Engine::AllRoots() const {
    std::vector<GameObject*> out;
    for (auto& s : scenes_)
        for (auto& r : s->roots()) out.push_back(r.get());
    if (persistent_)
        for (auto& r : persistent_->roots()) out.push_back(r.get());
    return out;
}

bool Engine::HasPendingIo() const {
    for (auto* s : systemOrder_)
        if (s->HasPendingIo()) return true;
    return false;
}

void Engine::AtEndOfFrame(std::function<void()> action) { endOfFrame_.push_back(std::move(action)); }

// After the frame's time is set, before the network pump: hooks see this frame's clock.
void Engine::RunFrameStartHooks() {
    FrameStartHooks().Invoke();
}

void Engine::RunPhase(FramePhase phase) {
    // Systems contain the callbacks they run; this is the last line of defence, so a system
    // whose callback escaped it loses the rest of this phase rather than the process its hub.
    auto systems = systemOrder_;
    for (auto* s : systems) Contained("an engine system", [&] { s->OnPhase(phase); });
}

void Engine::RefreshFrameList() {
    FrameList& list = frameList_;
    if (list.version == treeVersion_) return;
    for (Component* c : list.components)
        if (c) c->frameSlot_ = -1;
    list.components.clear();
    list.unstarted.clear();
    list.update.clear();
    list.fixedUpdate.clear();
    list.lateUpdate.clear();
    for (auto& scene : scenes_)
        for (auto& root : scene->roots()) CollectFrameList(*root);
    if (persistent_)
        for (auto& root : persistent_->roots()) CollectFrameList(*root);
    list.version = treeVersion_;
}

void Engine::CollectFrameList(GameObject& object) {
    if (!object.activeSelf_) return;
    FrameList& list = frameList_;
    for (auto& owned : object.components_) {
        Component& c = *owned;
        if (c.life_.destroyed || !c.enabled_ || !c.life_.enabledCalled) continue;
        auto slot = static_cast<uint32_t>(list.components.size());
        c.frameSlot_ = static_cast<int32_t>(slot);
        list.components.push_back(&c);
        if (!c.life_.started) list.unstarted.push_back(slot);
        if (c.frameHandlers_ & Component::kUpdate) list.update.push_back(slot);
        if (c.frameHandlers_ & Component::kFixedUpdate) list.fixedUpdate.push_back(slot);
        if (c.frameHandlers_ & Component::kLateUpdate) list.lateUpdate.push_back(slot);
    }
    for (auto& child : object.children_) CollectFrameList(*child);
}

void Engine::ForgetFrameSlot(Component& component) {
    auto slot = component.frameSlot_;
    auto& listed = frameList_.components;
    if (slot >= 0 && static_cast<size_t>(slot) < listed.size() && listed[slot] == &component) {
        listed[slot] = nullptr;
        // Freed components are always taken out of the tree first, which counts as a change
        // already; counting it here too keeps "an emptied entry means the list is stale" true
        // whatever path freed it.
        TreeChanged();
    }
    component.frameSlot_ = -1;
}

namespace {

// Counts the component handler loops that are running, also when one ends by an exception.
class HandlerLoop {
public:
    explicit HandlerLoop(int& loops) : loops_(loops) { ++loops_; }
    ~HandlerLoop() { --loops_; }
    HandlerLoop(const HandlerLoop&) = delete;
    HandlerLoop& operator=(const HandlerLoop&) = delete;

private:
    int& loops_;
};

} // namespace

template <auto Handler>
void Engine::RunFrameHandler(const std::vector<uint32_t>& list, const char* name) {
    // The lists are not rebuilt while a loop runs over them (Frame refuses to begin inside one);
    // what handlers change shows in the next phase.
    HandlerLoop loop(handlerLoops_);
    for (uint32_t slot : list) {
        Component* c = frameList_.components[slot];
        // Every change that could stop a listed component from running (disabling, deactivating,
        // moving, destroying, freeing) moves the tree version on; until one happens, each listed
        // component is still enabled and active, and only its Start may be missing. After one,
        // a handler earlier in the loop may have switched this component off or freed it.
        if (treeVersion_ != frameList_.version && (!c || !c->isActiveAndEnabled())) continue;
        if (!c->life_.started) continue;
        Contained(*c, name, [c] { (c->*Handler)(); });
    }
}

void Engine::RunStartAndUpdate() {
    RefreshFrameList();
    // Every Start of the frame runs before its first Update. A component whose Start threw counts
    // as started: it is not tried again, and its other handlers run.
    {
        HandlerLoop loop(handlerLoops_);
        for (uint32_t slot : frameList_.unstarted) {
            Component* c = frameList_.components[slot];
            if (!c || c->life_.started || !c->isActiveAndEnabled()) continue;
            c->life_.started = true;
            Contained(*c, "Start", [c] { c->Start(); });
        }
        // Each one has started now, or changed state since the list was made and so will be
        // listed again when it is rebuilt.
        frameList_.unstarted.clear();
    }
    RunFrameHandler<&Component::Update>(frameList_.update, "Update");
}

void Engine::RunEndOfFrameActions() {
    auto actions = std::move(endOfFrame_);
    endOfFrame_.clear();
    for (auto& action : actions) {
        try {
            action();
        } catch (const std::exception& e) {
            Log::Exception(std::string("an end-of-frame action threw: ") + e.what());
        } catch (...) {
            Log::Exception("an end-of-frame action threw an exception of unknown type");
        }
    }
}

void Engine::Frame() {
    if (handlerLoops_ > 0) {
        // The loop that is running holds this frame's lists; a nested frame would rebuild them
        // under it.
        Log::Error("Engine::Frame was called from a component's frame handler; ignored");
        return;
    }
    MainThreadId().store(std::this_thread::get_id());
    double now = clock_->BeginFrame();
    double dt = std::max(0.0, now - time_.lastClock);
    time_.lastClock = now;
    time_.unscaledDeltaTime = dt;
    time_.unscaledTime += dt;
    time_.deltaTime = std::min(dt, time_.maximumDeltaTime) * time_.timeScale;
    time_.time += time_.deltaTime;
    ++time_.frameCount;

    RunFrameStartHooks();
    RunPhase(FramePhase::Network);

    // Fixed ticks catch game time up in whole steps.
    while (time_.fixedTime + time_.fixedDeltaTime <= time_.time + 1e-9) {
        time_.fixedTime += time_.fixedDeltaTime;
        RefreshFrameList();
        RunFrameHandler<&Component::FixedUpdate>(frameList_.fixedUpdate, "FixedUpdate");
        RunPhase(FramePhase::Fixed);
        routines_.Tick(WaitPhase::FixedUpdate, time_.frameCount);
    }

    RunStartAndUpdate();

    RunPhase(FramePhase::Animation);
    routines_.Tick(WaitPhase::Update, time_.frameCount);
    RunPhase(FramePhase::Routines);

    RefreshFrameList();
    RunFrameHandler<&Component::LateUpdate>(frameList_.lateUpdate, "LateUpdate");

    RunPhase(FramePhase::Render);
    routines_.Tick(WaitPhase::EndOfFrame, time_.frameCount);
    RunPhase(FramePhase::EndOfFrame);

    auto components = std::move(componentDestroyQueue_);
    componentDestroyQueue_.clear();
    for (auto& ref : components)
        if (Component* c = ref.Get()) DestroyNow(*c);
    auto objects = std::move(destroyQueue_);
    destroyQueue_.clear();
    for (auto& ref : objects)
        if (GameObject* go = ref.Get()) DestroyNow(*go);

    RunEndOfFrameActions();
}

void Engine::Step() {
    double frameStart = clock_->Now();
    Frame();
    double step = clock_->frameStep();
    if (clock_->kind() == ClockKind::Virtual) {
        if (HasPendingIo()) {
            auto systems = systemOrder_;
            for (auto* s : systems)
                if (s->HasPendingIo()) {
                    s->WaitForIo(step);
                    break;
                }
        }
        return;
    }
    for (;;) {
        double remaining = step - (clock_->Now() - frameStart);
        if (remaining <= 0) break;
        EngineSystem* busy = nullptr;
        for (auto* s : systemOrder_)
            if (s->HasPendingIo()) busy = s;
        if (busy)
            busy->WaitForIo(remaining);
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    }
}

bool Engine::RunUntil(const std::function<bool()>& done, uint64_t maxFrames) {
    for (uint64_t i = 0; i < maxFrames; ++i) {
        if (done()) return true;
        Step();
    }
    return done();
}

void Engine::RunFrames(uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) Step();
}

void Engine::RunFor(double seconds) {
    double end = time_.time + seconds;
    while (time_.time + 1e-9 < end) Step();
}

void Engine::Enable(Component& c) {
    GameObject* go = c.gameObject();
    if (!go || !go->activeInHierarchy() || c.life().destroyed) return;
    if (!c.life().awoken) {
        ObjectRef<Component> self(&c);
        c.life().awoken = true;
        Contained(c, "Awake", [&c] { c.Awake(); });
        // Awake may destroy its own component or object at once (an unwanted duplicate does).
        if (!self) return;
    }
    if (c.enabled() && !c.life().enabledCalled && !c.life().destroyed && go->activeInHierarchy()) {
        c.life().enabledCalled = true;
        TreeChanged();
        Contained(c, "OnEnable", [&c] { c.OnEnable(); });
    }
}

void Engine::Disable(Component& c) {
    c.life().enabledCalled = false;
    TreeChanged();
    Contained(c, "OnDisable", [&c] { c.OnDisable(); });
}

void Engine::OnComponentAdded(Component& component) {
    TreeChanged();
    if (constructing()) return;
    Enable(component);
}

void Engine::OnHierarchyActivated(GameObject& object) {
    ForEachActiveComponent(object, [this](Component& c) { Enable(c); });
}

void Engine::BringToLife(GameObject& object) {
    if (object.activeInHierarchy()) OnHierarchyActivated(object);
}

void Engine::OnHierarchyDeactivated(GameObject& object) { DisableTree(object); }

void Engine::DisableTree(GameObject& object) {
    // Called with the object's own flag already cleared (SetActive(false)) or while it is still
    // active (destruction); walk its subtree regardless of its own flag.
    ObjectRef<GameObject> self(&object);
    std::vector<ObjectRef<Component>> components;
    for (auto& c : object.components()) components.emplace_back(c.get());
    for (auto& ref : components) {
        Component* c = ref.Get();
        if (!c) continue;
        // A component disabled on its own may still own operations; they stop with the object.
        routines_.StopAll(c->instanceId());
        if (c->life().enabledCalled) Disable(*c);
    }
    if (!self) return;
    std::vector<ObjectRef<GameObject>> children;
    for (auto& child : object.children()) children.emplace_back(child.get());
    for (auto& ref : children)
        if (GameObject* child = ref.Get(); child && child->activeSelf()) DisableTree(*child);
}

void Engine::OnComponentEnabledChanged(Component& component) {
    TreeChanged();
    GameObject* go = component.gameObject();
    if (!go || !go->activeInHierarchy() || constructing()) return;
    if (component.enabled())
        Enable(component);
    else if (component.life().enabledCalled)
        Disable(component);
}

void Engine::QueueDestroy(GameObject& object) {
    if (object.isPendingDestroy()) return;
    object.MarkPendingDestroy();
    destroyQueue_.emplace_back(&object);
}

void Engine::QueueDestroy(Component& component) { componentDestroyQueue_.emplace_back(&component); }

void Engine::DestroyTree(GameObject& object) {
    ObjectRef<GameObject> self(&object);
    std::vector<ObjectRef<Component>> components;
    for (auto& c : object.components()) components.emplace_back(c.get());
    for (auto& ref : components) {
        Component* c = ref.Get();
        if (!c || c->life().destroyed) continue;
        c->life().destroyed = true;
        TreeChanged();
        routines_.StopAll(c->instanceId());
        if (c->life().awoken) Contained(*c, "OnDestroy", [c] { c->OnDestroy(); });
    }
    // An OnDestroy may have taken down an ancestor, and this object with it.
    if (!self) return;
    std::vector<ObjectRef<GameObject>> children;
    for (auto& child : object.children()) children.emplace_back(child.get());
    for (auto& ref : children)
        if (GameObject* child = ref.Get()) DestroyTree(*child);
}

void Engine::DestroyNow(GameObject& object) {
    ObjectRef<GameObject> ref(&object);
    object.MarkPendingDestroy();
    // Not only when active in the hierarchy: destroyed from a handler while an ancestor is being
    // deactivated, the object looks inactive but parts of it have not had OnDisable yet.
    // DisableTree only touches components whose OnEnable ran.
    DisableTree(object);
    if (!ref) return;
    DestroyTree(object);
    if (!ref) return;
    DetachAndDelete(object);
}

void Engine::DetachAndDelete(GameObject& object) {
    std::unique_ptr<GameObject> owned;
    if (GameObject* parent = object.parent())
        owned = parent->DetachChild(&object);
    else if (Scene* scene = object.scene())
        owned = scene->RemoveRoot(&object);
    // `owned` goes out of scope here, deleting the tree.
}

void Engine::DestroyNow(Component& component) {
    if (component.life().destroyed) return;
    ObjectRef<Component> ref(&component);
    if (component.life().enabledCalled) Disable(component);
    if (!ref) return;
    component.life().destroyed = true;
    TreeChanged();
    routines_.StopAll(component.instanceId());
    if (component.life().awoken) Contained(component, "OnDestroy", [&component] { component.OnDestroy(); });
    if (!ref) return;
    if (GameObject* go = component.gameObject()) go->RemoveComponentInstance(&component);
}

} // namespace engine
