#pragma once

#include "engine/core/EngineSystem.h"
#include "engine/core/Object.h"
#include "engine/routine/RoutineRunner.h"
#include "engine/core/Scene.h"
#include "engine/time/Clock.h"
#include "engine/time/Time.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace engine {

class Component;
class GameObject;

// The frame loop and the owner of the scene tree. One main thread runs it all. A frame runs, in
// order: the network pump, fixed ticks (fixedDeltaTime of game time each), Start and Update,
// animations (tweens, timers), step operations due this frame, LateUpdate, rendering,
// end-of-frame resumptions, deferred destruction, then a queued scene change.
class Engine {
public:
    static Engine& Instance();

    // Tears everything down (objects get OnDisable/OnDestroy, operations stop, systems are
    // dropped) and starts over with a new clock: the host does this once, tests per case.
    static void Reset(ClockKind clock = ClockKind::Virtual, double frameStep = 1.0 / 60.0);

    void Frame();

    // The engine's main thread: the one that runs its frames (before the first frame, the one
    // that made the engine). Any thread may ask.
    static bool IsMainThread();
    // Calls `hook` on the main thread at the start of every frame, before the network pump, for
    // the life of the process: Reset does not drop it. For services that live beside the object
    // tree and must notice work queued from other threads (the main-thread dispatchers).
    static void AddFrameStartHook(std::function<void()> hook);
    // A component as fault lines name it: `"Canvas/Player" (PlayerMover)`, its registered type
    // name else its C++ name; "" when there is no such component any more. Main thread.
    static std::string DescribeComponent(ObjectId component);

    // One frame, then the pause before the next: sleeping or waiting on outside work with the
    // real clock; with the virtual clock, only waiting on pending outside work (at most one frame
    // step of real time), so a run against a real server keeps pace with the network.
    void Step();
    // Steps until the predicate holds (checked after each frame) or maxFrames have run.
    bool RunUntil(const std::function<bool()>& done, uint64_t maxFrames);
    void RunFrames(uint64_t frames);
    // Steps for `seconds` of engine time.
    void RunFor(double seconds);

    Clock& clock() { return *clock_; }
    RoutineRunner& routines() { return routines_; }

    // Scenes: the active one (where new root objects go) and the persistent one.
    Scene& activeScene() { return *scenes_.front(); }
    Scene& persistentScene() { return *persistent_; }
    const std::vector<std::unique_ptr<Scene>>& loadedScenes() const { return scenes_; }
    Scene& AddScene(std::string name);
    // Destroys the non-persistent scenes at once and makes `scene` the only one.
    void ReplaceScenes(std::unique_ptr<Scene> scene);
    // Every root object of every scene, the persistent scene last.
    std::vector<GameObject*> AllRoots() const;

    template <class T>
    T& System() {
        auto key = std::type_index(typeid(T));
        auto it = systems_.find(key);
        if (it == systems_.end()) {
            auto made = std::make_unique<T>();
            T& ref = *made;
            systemOrder_.push_back(made.get());
            systems_.emplace(key, std::move(made));
            return ref;
        }
        return static_cast<T&>(*it->second);
    }
    template <class T>
    T* FindSystem() {
        auto it = systems_.find(std::type_index(typeid(T)));
        return it == systems_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    bool HasPendingIo() const;

    // Called once at the end of a frame: queued scene changes use it.
    void AtEndOfFrame(std::function<void()> action);

    // While true, new components wait to be brought to life (a scene or template is being
    // built); BringToLife then runs Awake and OnEnable over the finished tree.
    bool constructing() const { return constructing_ > 0; }
    void BeginConstruction() { ++constructing_; }
    void EndConstruction() { --constructing_; }
    void BringToLife(GameObject& object);

    // Time state read through engine::Time, which holds it.
    using TimeState = engine::TimeState;
    TimeState& timeState() { return time_; }

private:
    friend class Component;
    friend class GameObject;
    friend class Scene;

    // This frame's components: those whose OnEnable ran and that are still enabled and active in
    // the hierarchy, in tree order (scenes in order, the persistent one last; parents before
    // children; components in the order they were added). The other lists name positions in
    // `components`: the ones not started yet, and for each frame handler the ones whose type
    // declares it. The whole thing is rebuilt at the start of a phase when the tree or a component's state changed
    // since it was made (`treeVersion_`), so a frame without such changes walks nothing.
    struct FrameList {
        std::vector<Component*> components;  // an entry is nulled when its component is freed
        std::vector<uint32_t> unstarted, update, fixedUpdate, lateUpdate;
        uint64_t version = ~uint64_t{0};
    };

    Engine();
    ~Engine();
    void Teardown();
    void RunPhase(FramePhase phase);
    void RunFrameStartHooks();
    void TreeChanged() { ++treeVersion_; }
    void RefreshFrameList();
    void CollectFrameList(GameObject& object);
    void ForgetFrameSlot(Component& component);
    void RunStartAndUpdate();
    template <auto Handler>
    void RunFrameHandler(const std::vector<uint32_t>& list, const char* name);
    void RunEndOfFrameActions();
    void Enable(Component& component);
    void Disable(Component& component);
    void DisableTree(GameObject& object);
    void DestroyTree(GameObject& object);
    void DetachAndDelete(GameObject& object);

    // Lifecycle plumbing used by GameObject and Component.
    void OnComponentAdded(Component& component);
    void OnHierarchyActivated(GameObject& object);
    void OnHierarchyDeactivated(GameObject& object);
    void OnComponentEnabledChanged(Component& component);
    void QueueDestroy(GameObject& object);
    void QueueDestroy(Component& component);
    void DestroyNow(GameObject& object);
    void DestroyNow(Component& component);

    std::unique_ptr<Clock> clock_;
    TimeState& time_ = Time::state();
    RoutineRunner routines_;
    std::vector<std::unique_ptr<Scene>> scenes_;
    std::unique_ptr<Scene> persistent_;
    std::unordered_map<std::type_index, std::unique_ptr<EngineSystem>> systems_;
    std::vector<EngineSystem*> systemOrder_;
    std::vector<ObjectRef<GameObject>> destroyQueue_;
    std::vector<ObjectRef<Component>> componentDestroyQueue_;
    std::vector<std::function<void()>> endOfFrame_;
    int constructing_ = 0;
    uint64_t treeVersion_ = 0;
    FrameList frameList_;
    int handlerLoops_ = 0;  // component handler loops running; a frame may not begin inside one
};

} // namespace engine
