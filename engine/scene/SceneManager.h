#pragma once

#include "engine/core/Scene.h"
#include "engine/scene/SceneReader.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace engine {

// Where a named scene's description comes from: built-in scenes registered by the host, or an
// asset bundle that holds the scene.
struct SceneSource {
    nlohmann::json description;
    AssetResolver resolver;
};

// Loads scenes by name. A load is carried out at the end of the current frame: a single load
// destroys every non-persistent object, then builds the new scene; an additive one adds it.
// Listeners hear of every load with its mode.
class SceneManager {
public:
    using Provider = std::function<std::optional<SceneSource>(const std::string& name)>;
    using LoadedListener = std::function<void(Scene& scene, LoadSceneMode mode)>;

    static void LoadScene(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
    // Builds the named scene at once (the host uses it for the first scene).
    static bool LoadSceneNow(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);

    static void RegisterScene(const std::string& name, SceneSource source);
    // Providers are asked, newest first, for scenes not registered by name. Returns an id.
    static int AddProvider(Provider provider);
    static void RemoveProvider(int id);

    static int AddSceneLoadedListener(LoadedListener listener);
    static void RemoveSceneLoadedListener(int id);

    static Scene& GetActiveScene();
    // Forgets registered scenes, providers and listeners (tests).
    static void Clear();
};

} // namespace engine
