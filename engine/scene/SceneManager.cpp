#include "engine/scene/SceneManager.h"

#include "engine/core/Engine.h"
#include "engine/base/Log.h"

#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace engine {
namespace {

// Main thread only, like the rest of the scene tree.
struct ManagerState {
    std::map<std::string, SceneSource> scenes;
    std::vector<std::pair<int, SceneManager::Provider>> providers;  // oldest first
    std::map<int, SceneManager::LoadedListener> listeners;          // in the order they were added
    int nextId = 1;
};

ManagerState& State() {
    static ManagerState* state = new ManagerState;
    return *state;
}

// A copy of the source: building the scene runs component code that may register, remove or
// clear sources while the description is still being read.
std::optional<SceneSource> FindSource(const std::string& name) {
    auto& s = State();
    if (auto it = s.scenes.find(name); it != s.scenes.end()) return it->second;
    auto providers = s.providers;
    for (auto it = providers.rbegin(); it != providers.rend(); ++it)
        if (auto source = it->second(name)) return source;
    return std::nullopt;
}

void NotifyLoaded(Scene& scene, LoadSceneMode mode) {
    auto listeners = State().listeners;
    for (auto& [id, listener] : listeners) {
        // A listener removed by an earlier one in this round is not called.
        if (!State().listeners.count(id)) continue;
        // One failing listener neither stops the others nor the frame the load ran in.
        try {
            listener(scene, mode);
        } catch (const std::exception& e) {
            Log::Exception("a scene-loaded listener for \"" + scene.name() + "\" threw: " + e.what());
        } catch (...) {
            Log::Exception("a scene-loaded listener for \"" + scene.name() + "\" threw an exception of unknown type");
        }
    }
}

} // namespace

void SceneManager::LoadScene(const std::string& name, LoadSceneMode mode) {
    Engine::Instance().AtEndOfFrame([name, mode] { LoadSceneNow(name, mode); });
}

bool SceneManager::LoadSceneNow(const std::string& name, LoadSceneMode mode) {
    std::optional<SceneSource> source = FindSource(name);
    if (!source) {
        Log::Error("Scene '" + name + "' couldn't be loaded");
        return false;
    }
    Engine& engine = Engine::Instance();
    Scene* scene = nullptr;
    if (mode == LoadSceneMode::Single) {
        // The new scene goes in first and becomes the active one, so objects that the old
        // scene's OnDisable/OnDestroy handlers create land in it rather than in a dying scene.
        auto made = std::make_unique<Scene>(name);
        scene = made.get();
        engine.ReplaceScenes(std::move(made));
    } else {
        scene = &engine.AddScene(name);
    }
    SceneReader::BuildScene(source->description, *scene, source->resolver);
    // A handler that loaded another scene at once (instead of queuing it) may have replaced this
    // one while it was built; listeners then hear of that load only.
    for (auto& loaded : engine.loadedScenes())
        if (loaded.get() == scene) {
            NotifyLoaded(*scene, mode);
            break;
        }
    return true;
}

void SceneManager::RegisterScene(const std::string& name, SceneSource source) {
    State().scenes.insert_or_assign(name, std::move(source));
}

int SceneManager::AddProvider(Provider provider) {
    auto& s = State();
    int id = s.nextId++;
    s.providers.emplace_back(id, std::move(provider));
    return id;
}

void SceneManager::RemoveProvider(int id) {
    auto& providers = State().providers;
    std::erase_if(providers, [id](auto& entry) { return entry.first == id; });
}

int SceneManager::AddSceneLoadedListener(LoadedListener listener) {
    auto& s = State();
    int id = s.nextId++;
    s.listeners.emplace(id, std::move(listener));
    return id;
}

void SceneManager::RemoveSceneLoadedListener(int id) { State().listeners.erase(id); }

Scene& SceneManager::GetActiveScene() { return Engine::Instance().activeScene(); }

void SceneManager::Clear() {
    auto& s = State();
    s.scenes.clear();
    s.providers.clear();
    s.listeners.clear();
}

} // namespace engine
