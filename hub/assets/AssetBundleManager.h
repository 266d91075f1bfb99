#pragma once

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/routine/Routine.h"
#include "engine/scene/SceneManager.h"
#include "hub/core/Manager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hub {

// Loads the app's asset bundles by relative path ("mainapp/mainapp_font.abpack") from the
// persistent data folder or else the streaming-assets folder, their dependencies first (from the
// folder's manifest bundle), and keeps every loaded bundle under its lower-cased path until it is
// disposed. There is no reference counting.
//
// A load is a step operation on this component; at most maxLoadingCount run at once, the others
// test for a free slot once per frame. Callers waiting for the same bundle are answered together
// when its load ends, the last to join first. Scenes held by loaded bundles can be opened with
// engine::SceneManager::LoadScene while their bundle stays loaded.
//
// Main thread only.
class AssetBundleManager : public Manager<AssetBundleManager> {
public:
    static constexpr const char* ObjectName = "[AssetBundleManager]";

    using OnLoaded = std::function<void(std::shared_ptr<engine::AssetBundle>)>;
    using OnLoadFailed = std::function<void()>;

    // A caller waiting for a bundle being loaded.
    struct Bundles {
        std::string name;  // lower-cased bundle path
        OnLoaded onSuccess;
        OnLoadFailed onFailed;
    };

    // Settings.
    bool disposeAssetsOnSceneLoad = false;  // a full scene change disposes every bundle
    int32_t maxLoadingCount = 5;            // clamped to 1..20 when the manager is created
    bool debug = true;                      // the diagnostic log lines

    // State.
    std::unordered_map<std::string, std::shared_ptr<engine::AssetBundle>> m_LoadedKV;
    std::vector<Bundles> m_LoadingAssets;  // in the order of registration
    int32_t m_CurrentCount = 0;
    std::unordered_map<std::string, std::shared_ptr<engine::AssetBundleManifest>> m_ManifestKV;

    // Loads a bundle and calls back; either callback may be empty. A loaded bundle is handed to
    // onLoaded before this returns, and so is one whose load never had to wait.
    virtual void LoadAsset(const std::string& bundleUrl, OnLoaded onLoaded = nullptr, OnLoadFailed onLoadFailed = nullptr);
    std::shared_ptr<engine::AssetBundle> GetAssetBundle(const std::string& bundleUrl) const;
    // Every dependency's path, from the folder's manifest when that is loaded; empty otherwise.
    std::vector<std::string> GetDependBundles(const std::string& bundleUrl) const;

    // Loads a manifest bundle at once, keeps its manifest and unloads the bundle.
    void LoadAssetBundleManifest(const std::string& manifestUrl);
    // The same as a load step; onLoaded runs once the manifest is kept (at once when it already is).
    void LoadAssetBundleManifest(const std::string& manifestUrl, std::function<void()> onLoaded);

    // Unloads a bundle together with the objects taken from it; its dependencies stay.
    void DisposeAsset(const std::string& bundleUrl);
    // Stops every load (their callers are never answered) and unloads every bundle; manifests stay.
    void DisposeAll();
    // The same, but keeps the loaded bundles whose path contains one of `excludes`.
    void DisposeAll(const std::vector<std::string>& excludes);

    // "mainapp/mainapp_font.abpack" -> "mainapp/mainapp"; a bundle at the top -> "StreamingAssets".
    static std::string GetManifestUrlByBundleUrl(const std::string& bundleUrl);
    // The file behind a relative path: the persistent data folder's copy, else the streaming
    // assets'; none (logged) when neither exists.
    std::optional<std::string> GetFileRealUrl(const std::string& url) const;

    void OnDestroy() override;

protected:
    void OnCreated() override;

    engine::Routine LoadAssetAsyn(std::string bundleUrl, std::string manifestUrl, OnLoaded onLoaded,
                                  OnLoadFailed onLoadFailed);
    engine::Routine LoadDependencies(std::string bundleUrl, std::string manifestUrl);
    void InvokeCallBack(const std::string& name, bool isSuccess, std::shared_ptr<engine::AssetBundle> bundle);

private:
    void DebugLog(const std::string& line) const;
    void DebugWarning(const std::string& line) const;
    // Reads the file and opens it as a bundle; null when it does not load (logged).
    std::shared_ptr<engine::AssetBundle> ReadBundle(const std::string& file) const;
    // Makes the bundle stored under `path` find the assets it names in its loaded dependencies.
    void Keep(const std::string& path, std::shared_ptr<engine::AssetBundle> bundle);
    void UnloadAll(const std::vector<std::string>& excludes);
    std::optional<engine::SceneSource> FindScene(const std::string& sceneName) const;

    int sceneProvider_ = 0;
    int sceneListener_ = 0;
    // Moves on at every DisposeAll, so that answering the callers of a load stops at one that
    // disposed of everything.
    uint64_t generation_ = 0;
};

} // namespace hub
