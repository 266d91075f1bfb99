#include "engine/core/Engine.h"

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Log.h"

#include <algorithm>
#include <thread>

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
        if (Component* c = ref.Get(); c && !c->life().destroyed) fn(*c);
    // A handler may have destroyed the object itself at once.
    if (!self) return;
    std::vector<ObjectRef<GameObject>> children;
    for (auto& child : object.children()) children.emplace_back(child.get());
    for (auto& ref : children)
        if (GameObject* child = ref.Get(); child && child->parent() == &object) ForEachActiveComponent(*child, fn);
}

void Enable(Component& c) {
    GameObject* go = c.gameObject();
    if (!go || !go->activeInHierarchy() || c.life().destroyed) return;
    if (!c.life().awoken) {
        ObjectRef<Component> self(&c);
        c.life().awoken = true;
        c.Awake();
        // Awake may destroy its own component or object at once (an unwanted duplicate does).
        if (!self) return;
    }
    if (c.enabled() && !c.life().enabledCalled && !c.life().destroyed && go->activeInHierarchy()) {
        c.life().enabledCalled = true;
        c.OnEnable();
    }
}

} // namespace

Engine& Engine::Instance() {
    auto*& engine = EnginePointer();
    // Never destroyed at exit: the host tears down explicitly with Reset.
    if (!engine) engine = new Engine();
    return *engine;
}

Engine::Engine() : clock_(Clock::Make(ClockKind::Virtual)) {
    scenes_.push_back(std::make_unique<Scene>("Untitled"));
    persistent_ = std::make_unique<Scene>("DontDestroyOnLoad", true);
}

Engine::~Engine() { Teardown(); }

void Engine::Reset(ClockKind clock, double frameStep) {
    Engine& engine = Instance();
    engine.Teardown();
    engine.clock_ = Clock::Make(clock, frameStep);
    engine.time_ = TimeState{};
    engine.scenes_.push_back(std::make_unique<Scene>("Untitled"));
    engine.persistent_ = std::make_unique<Scene>("DontDestroyOnLoad", true);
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
}

Scene& Engine::AddScene(std::string name) {
    scenes_.push_back(std::make_unique<Scene>(std::move(name)));
    return *scenes_.back();
}

void Engine::ReplaceScenes(std::unique_ptr<Scene> scene) {
    std::vector<std::unique_ptr<Scene>> old;
    old.swap(scenes_);
    scenes_.push_back(std::move(scene));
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

void Engine::RunPhase(FramePhase phase) {
    auto systems = systemOrder_;
    for (auto* s : systems) s->OnPhase(phase);
}

void Engine::CollectActive(std::vector<ObjectRef<Component>>& out) const {
    for (GameObject* root : AllRoots())
        ForEachActiveComponent(*root, [&](Component& c) {
            if (c.enabled() && c.life().enabledCalled) out.emplace_back(&c);
        });
}

void Engine::Frame() {
    double now = clock_->BeginFrame();
    double dt = std::max(0.0, now - time_.lastClock);
    time_.lastClock = now;
    time_.unscaledDeltaTime = dt;
    time_.unscaledTime += dt;
    time_.deltaTime = std::min(dt, time_.maximumDeltaTime) * time_.timeScale;
    time_.time += time_.deltaTime;
    ++time_.frameCount;

    RunPhase(FramePhase::Network);

    // Fixed ticks catch game time up in whole steps.
    while (time_.fixedTime + time_.fixedDeltaTime <= time_.time + 1e-9) {
        time_.fixedTime += time_.fixedDeltaTime;
        std::vector<ObjectRef<Component>> active;
        CollectActive(active);
        for (auto& ref : active)
            if (Component* c = ref.Get(); c && c->isActiveAndEnabled() && c->life().started) c->FixedUpdate();
        RunPhase(FramePhase::Fixed);
        routines_.Tick(WaitPhase::FixedUpdate, time_.frameCount);
    }

    {
        std::vector<ObjectRef<Component>> active;
        CollectActive(active);
        for (auto& ref : active)
            if (Component* c = ref.Get(); c && c->isActiveAndEnabled() && !c->life().started) {
                c->life().started = true;
                c->Start();
            }
        for (auto& ref : active)
            if (Component* c = ref.Get(); c && c->isActiveAndEnabled() && c->life().started) c->Update();
    }

    RunPhase(FramePhase::Animation);
    routines_.Tick(WaitPhase::Update, time_.frameCount);
    RunPhase(FramePhase::Routines);

    {
        std::vector<ObjectRef<Component>> active;
        CollectActive(active);
        for (auto& ref : active)
            if (Component* c = ref.Get(); c && c->isActiveAndEnabled() && c->life().started) c->LateUpdate();
    }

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

    auto actions = std::move(endOfFrame_);
    endOfFrame_.clear();
    for (auto& action : actions) action();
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

void Engine::OnComponentAdded(Component& component) {
    if (constructing()) return;
    Enable(component);
}

void Engine::OnHierarchyActivated(GameObject& object) {
    ForEachActiveComponent(object, [](Component& c) { Enable(c); });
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
        if (!c->life().enabledCalled) continue;
        c->life().enabledCalled = false;
        c->OnDisable();
    }
    if (!self) return;
    std::vector<ObjectRef<GameObject>> children;
    for (auto& child : object.children()) children.emplace_back(child.get());
    for (auto& ref : children)
        if (GameObject* child = ref.Get(); child && child->activeSelf()) DisableTree(*child);
}

void Engine::OnComponentEnabledChanged(Component& component) {
    GameObject* go = component.gameObject();
    if (!go || !go->activeInHierarchy() || constructing()) return;
    if (component.enabled()) {
        Enable(component);
    } else if (component.life().enabledCalled) {
        component.life().enabledCalled = false;
        component.OnDisable();
    }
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
        routines_.StopAll(c->instanceId());
        if (c->life().awoken) c->OnDestroy();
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
    if (component.life().enabledCalled) {
        component.life().enabledCalled = false;
        component.OnDisable();
    }
    if (!ref) return;
    component.life().destroyed = true;
    routines_.StopAll(component.instanceId());
    if (component.life().awoken) component.OnDestroy();
    if (!ref) return;
    if (GameObject* go = component.gameObject()) go->RemoveComponentInstance(&component);
}

} // namespace engine
