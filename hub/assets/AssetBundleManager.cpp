#include "hub/assets/AssetBundleManager.h"

#include "engine/assets/SceneAsset.h"
#include "engine/platform/Application.h"
#include "engine/platform/ByteBuffer.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace hub {
namespace {

constexpr const char* kManifestAsset = engine::AssetBundleFormat::kManifestAssetName;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The folder part of a bundle path ("mainapp" of "mainapp/x.abpack"), empty at the top.
std::string FolderOf(const std::string& bundleUrl) {
    auto slash = bundleUrl.find_last_of('/');
    return slash == std::string::npos ? "" : bundleUrl.substr(0, slash);
}

std::string FileNameOf(const std::string& bundleUrl) {
    auto slash = bundleUrl.find_last_of('/');
    return slash == std::string::npos ? bundleUrl : bundleUrl.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Bundle paths come from code, manifests and downloaded files alike: none may climb out of the
// folder it is looked up in.
bool StaysInside(const std::string& url) {
    size_t start = 0;
    while (start <= url.size()) {
        size_t end = url.find('/', start);
        if (end == std::string::npos) end = url.size();
        if (url.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// ---- The manager's life ----

void AssetBundleManager::OnCreated() {
    gameObject()->SetName(ObjectName);
    maxLoadingCount = std::clamp(maxLoadingCount, 1, 20);
    engine::ObjectRef<AssetBundleManager> self(this);
    sceneListener_ = engine::SceneManager::AddSceneLoadedListener([self](engine::Scene&, engine::LoadSceneMode mode) {
        AssetBundleManager* manager = self.Get();
        if (manager && mode == engine::LoadSceneMode::Single && manager->disposeAssetsOnSceneLoad) manager->DisposeAll();
    });
    sceneProvider_ = engine::SceneManager::AddProvider([self](const std::string& sceneName) {
        AssetBundleManager* manager = self.Get();
        return manager ? manager->FindScene(sceneName) : std::nullopt;
    });
}

void AssetBundleManager::OnDestroy() {
    if (isInstance()) {
        if (sceneListener_) engine::SceneManager::RemoveSceneLoadedListener(sceneListener_);
        if (sceneProvider_) engine::SceneManager::RemoveProvider(sceneProvider_);
    }
    sceneListener_ = sceneProvider_ = 0;
    Manager<AssetBundleManager>::OnDestroy();
}

void AssetBundleManager::DebugLog(const std::string& line) const {
    if (debug) engine::Log::Info(line);
}

void AssetBundleManager::DebugWarning(const std::string& line) const {
    if (debug) engine::Log::Warning(line);
}

// ---- Paths ----

std::string AssetBundleManager::GetManifestUrlByBundleUrl(const std::string& bundleUrl) {
    // One pass from left to right, as a plain text replacement does: "a///b" becomes "a//b".
    std::string path;
    for (size_t i = 0; i < bundleUrl.size(); ++i) {
        path += bundleUrl[i];
        if (bundleUrl[i] == '/' && i + 1 < bundleUrl.size() && bundleUrl[i + 1] == '/') ++i;
    }
    if (path.find('/') == std::string::npos || path.front() == '/') return "StreamingAssets";
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    std::string manifest;
    for (size_t i = 0; i + 1 < parts.size(); ++i) manifest += parts[i] + "/";
    return manifest + parts[parts.size() - 2];
}

std::optional<std::string> AssetBundleManager::GetFileRealUrl(const std::string& url) const {
    if (!StaysInside(url)) {
        engine::Log::Warning("AssetBundleManager>>> path leaves the app's folders:" + url);
        return std::nullopt;
    }
    // A folder the host has not set is not looked in: "" + "/" + url would be a path at the root.
    for (const std::string* root : {&engine::Application::persistentDataPath(), &engine::Application::streamingAssetsPath()}) {
        if (root->empty()) continue;
        std::string path = *root + "/" + url;
        if (IsFile(path)) return path;
    }
    DebugWarning("AssetBundleManager>>> 文件不存在:" + url);
    return std::nullopt;
}

std::shared_ptr<engine::AssetBundle> AssetBundleManager::ReadBundle(const std::string& file) const {
    auto bytes = engine::ByteBuffer::ReadFile(file);
    auto bundle = bytes ? engine::AssetBundle::LoadFromMemory(std::move(*bytes)) : bytes.error();
    if (!bundle)
        engine::Log::Warning("AssetBundleManager>>> \"" + file + "\" does not load as a bundle: " + bundle.message());
    return bundle.value_or(nullptr);
}

void AssetBundleManager::Keep(const std::string& path, std::shared_ptr<engine::AssetBundle> bundle) {
    // Looked up when an asset is taken, so dependencies loaded or disposed since are seen as
    // they are then; a manager that is gone resolves nothing.
    engine::ObjectRef<AssetBundleManager> self(this);
    bundle->SetExternalResolver([self, path](const std::string& key) -> std::shared_ptr<engine::Asset> {
        AssetBundleManager* manager = self.Get();
        if (!manager) return nullptr;
        for (auto& dependency : manager->GetDependBundles(path))
            if (auto found = manager->GetAssetBundle(dependency); found && found->Contains(key))
                return found->LoadAsset(key);
        return nullptr;
    });
    m_LoadedKV[path] = std::move(bundle);
}

// ---- Loading ----

void AssetBundleManager::LoadAsset(const std::string& url, OnLoaded onLoaded, OnLoadFailed onLoadFailed) {
    std::string bundleUrl = Lower(url);
    if (auto it = m_LoadedKV.find(bundleUrl); it != m_LoadedKV.end()) {
        auto bundle = it->second;
        if (onLoaded) onLoaded(bundle);
        return;
    }
    bool loading = std::any_of(m_LoadingAssets.begin(), m_LoadingAssets.end(),
                               [&](const Bundles& record) { return record.name == bundleUrl; });
    if (loading) {
        m_LoadingAssets.push_back(Bundles{bundleUrl, std::move(onLoaded), std::move(onLoadFailed)});
        return;
    }
    std::string manifestUrl = GetManifestUrlByBundleUrl(bundleUrl);
    StartRoutine(LoadAssetAsyn(bundleUrl, manifestUrl, std::move(onLoaded), std::move(onLoadFailed)));
}

engine::Routine AssetBundleManager::LoadAssetAsyn(std::string bundleUrl, std::string manifestUrl, OnLoaded onLoaded,
                                                  OnLoadFailed onLoadFailed) {
    while (m_CurrentCount >= maxLoadingCount) co_await engine::NextFrame();

    // The file is looked for under the path as given: bundle paths arrive lower-cased already,
    // and a manifest's ("StreamingAssets") is not.
    const std::string filePath = bundleUrl;
    bundleUrl = Lower(bundleUrl);
    engine::Log::Info("bundleUrl>>>>> " + bundleUrl);
    engine::Log::Info("bundleUrl>>>>> " + manifestUrl);
    m_LoadingAssets.push_back(Bundles{bundleUrl, std::move(onLoaded), std::move(onLoadFailed)});
    ++m_CurrentCount;
    DebugLog("AssetBundleManager>>>>> Load CurrentCount :" + std::to_string(m_CurrentCount));

    if (!manifestUrl.empty()) {
        if (!m_ManifestKV.count(manifestUrl)) LoadAssetBundleManifest(manifestUrl);
        if (m_ManifestKV.count(manifestUrl)) co_await LoadDependencies(bundleUrl, manifestUrl);
    }

    if (auto it = m_LoadedKV.find(bundleUrl); it != m_LoadedKV.end()) {
        InvokeCallBack(bundleUrl, true, it->second);
    } else {
        std::shared_ptr<engine::AssetBundle> bundle;
        if (auto file = GetFileRealUrl(filePath)) bundle = ReadBundle(*file);
        if (!bundle) {
            InvokeCallBack(bundleUrl, false, nullptr);
        } else if (!manifestUrl.empty()) {
            Keep(bundleUrl, bundle);
            DebugLog("AssetBundleManager>>> 加载成功:" + bundleUrl);
            InvokeCallBack(bundleUrl, true, bundle);
        } else {
            // A manifest bundle (the asynchronous manifest load): handed to its callers, not kept.
            InvokeCallBack(bundleUrl, true, bundle);
        }
    }

    // A callback that ran DisposeAll (which reset the count) or destroyed the manager has stopped
    // this load: nothing of the manager may be touched any more.
    const bool stopped = co_await engine::StopRequested();
    if (stopped) co_return;
    --m_CurrentCount;
    DebugLog("AssetBundleManager>>>>> Load CurrentCount :" + std::to_string(m_CurrentCount));
}

engine::Routine AssetBundleManager::LoadDependencies(std::string bundleUrl, std::string manifestUrl) {
    std::vector<std::string> dependencies;
    if (auto it = m_ManifestKV.find(manifestUrl); it != m_ManifestKV.end() && it->second)
        dependencies = it->second->GetAllDependencies(FileNameOf(bundleUrl));
    const std::string folder = FolderOf(bundleUrl);

    for (const std::string& dependency : dependencies) {
        if (dependency == "comm.abpack" && m_LoadedKV.count("mainapp/comm.abpack")) continue;
        const std::string path = InFolder(folder, dependency);
        DebugLog("AssetBundleManager>>> 加载依赖:" + path);
        if (m_LoadedKV.count(path)) continue;
        // Once any bundle whose path ends so is loaded, no further dependency is loaded here.
        bool commonLoaded = std::any_of(m_LoadedKV.begin(), m_LoadedKV.end(),
                                        [](const auto& loaded) { return EndsWith(loaded.first, "comm.abpack"); });
        if (commonLoaded) continue;
        auto file = GetFileRealUrl(path);
        if (!file) continue;
        if (auto bundle = ReadBundle(*file)) {
            Keep(path, std::move(bundle));
            DebugLog("AssetBundleManager>>> 加载依赖成功:" + path);
        } else {
            DebugWarning("AssetBundleManager>>> 加载失败:" + path);
        }
        co_await engine::NextFrame();
    }
}

void AssetBundleManager::InvokeCallBack(const std::string& name, bool isSuccess,
                                        std::shared_ptr<engine::AssetBundle> bundle) {
    // Taken out first, last registered first, so a callback that loads the same path again
    // starts a new load instead of joining this finished one.
    std::vector<Bundles> answered;
    for (size_t i = m_LoadingAssets.size(); i-- > 0;) {
        if (m_LoadingAssets[i].name != name) continue;
        answered.push_back(std::move(m_LoadingAssets[i]));
        m_LoadingAssets.erase(m_LoadingAssets.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A callback may run DisposeAll, which drops the callers not yet answered, or destroy the
    // manager at once: either ends the answers there.
    engine::ObjectRef<AssetBundleManager> self(this);
    const uint64_t generation = generation_;
    for (auto& record : answered) {
        if (!self || generation != generation_) return;
        if (isSuccess) {
            if (record.onSuccess) record.onSuccess(bundle);
        } else if (record.onFailed) {
            record.onFailed();
        }
    }
}

// ---- Manifests ----

void AssetBundleManager::LoadAssetBundleManifest(const std::string& manifestUrl) {
    if (m_ManifestKV.count(manifestUrl)) return;
    auto file = GetFileRealUrl(manifestUrl);
    if (!file) return;
    auto bundle = ReadBundle(*file);
    if (!bundle) return;
    auto manifest = bundle->LoadAsset<engine::AssetBundleManifest>(kManifestAsset);
    bundle->Unload(false);
    if (!manifest) {
        engine::Log::Warning("AssetBundleManager>>> \"" + manifestUrl + "\" holds no manifest");
        return;
    }
    m_ManifestKV[manifestUrl] = std::move(manifest);
    DebugLog("AssetBundleManager>>>>> 加载Manifest成功 :" + manifestUrl);
}

void AssetBundleManager::LoadAssetBundleManifest(const std::string& manifestUrl, std::function<void()> onLoaded) {
    if (m_ManifestKV.count(manifestUrl)) {
        if (onLoaded) onLoaded();
        return;
    }
    engine::ObjectRef<AssetBundleManager> self(this);
    OnLoaded stored = [self, manifestUrl, onLoaded](std::shared_ptr<engine::AssetBundle> bundle) {
        AssetBundleManager* manager = self.Get();
        if (!manager || !bundle) return;
        auto manifest = bundle->LoadAsset<engine::AssetBundleManifest>(kManifestAsset);
        bundle->Unload(false);
        if (!manifest) {
            engine::Log::Warning("AssetBundleManager>>> \"" + manifestUrl + "\" holds no manifest");
            return;
        }
        // Another load may have kept this manifest meanwhile; the first one stays.
        manager->m_ManifestKV.emplace(manifestUrl, std::move(manifest));
        manager->DebugLog("AssetBundleManager>>>>> 加载Manifest成功 :" + manifestUrl);
        if (onLoaded) onLoaded();
    };
    StartRoutine(LoadAssetAsyn(manifestUrl, "", std::move(stored), nullptr));
}

std::vector<std::string> AssetBundleManager::GetDependBundles(const std::string& url) const {
    std::string bundleUrl = Lower(url);
    auto it = m_ManifestKV.find(GetManifestUrlByBundleUrl(bundleUrl));
    if (it == m_ManifestKV.end() || !it->second) return {};
    std::vector<std::string> paths;
    const std::string folder = FolderOf(bundleUrl);
    for (auto& dependency : it->second->GetAllDependencies(FileNameOf(bundleUrl)))
        paths.push_back(InFolder(folder, dependency));
    return paths;
}

std::shared_ptr<engine::AssetBundle> AssetBundleManager::GetAssetBundle(const std::string& bundleUrl) const {
    // Most paths arrive lower-cased already; those are looked up without a copy.
    bool lower = std::none_of(bundleUrl.begin(), bundleUrl.end(), [](unsigned char c) { return std::isupper(c); });
    auto it = lower ? m_LoadedKV.find(bundleUrl) : m_LoadedKV.find(Lower(bundleUrl));
    return it == m_LoadedKV.end() ? nullptr : it->second;
}

// ---- Disposal ----

void AssetBundleManager::DisposeAsset(const std::string& url) {
    std::string bundleUrl = Lower(url);
    auto it = m_LoadedKV.find(bundleUrl);
    if (it == m_LoadedKV.end()) return;
    auto bundle = std::move(it->second);
    m_LoadedKV.erase(it);
    bundle->Unload(true);
    DebugLog("AssetBundleManager>>> Dispose:" + bundleUrl);
}

void AssetBundleManager::DisposeAll() { UnloadAll({}); }

void AssetBundleManager::DisposeAll(const std::vector<std::string>& excludes) { UnloadAll(excludes); }

void AssetBundleManager::UnloadAll(const std::vector<std::string>& excludes) {
    ++generation_;
    StopAllRoutines();
    m_CurrentCount = 0;
    m_LoadingAssets.clear();
    std::vector<std::shared_ptr<engine::AssetBundle>> unloaded;
    for (auto it = m_LoadedKV.begin(); it != m_LoadedKV.end();) {
        const std::string& path = it->first;
        bool kept = std::any_of(excludes.begin(), excludes.end(),
                                [&](const std::string& part) { return path.find(part) != std::string::npos; });
        if (kept) {
            ++it;
        } else {
            unloaded.push_back(std::move(it->second));
            it = m_LoadedKV.erase(it);
        }
    }
    for (auto& bundle : unloaded) bundle->Unload(true);
}

// ---- Scenes ----

std::optional<engine::SceneSource> AssetBundleManager::FindScene(const std::string& sceneName) const {
    // Two loaded bundles holding one scene name: the first path in sorted order wins, so the
    // answer does not depend on the order of loading.
    const std::string* best = nullptr;
    std::shared_ptr<engine::SceneAsset> scene;
    for (auto& [path, bundle] : m_LoadedKV) {
        if (!bundle || (best && *best < path) || !bundle->Contains(sceneName)) continue;
        // Only a scene is asked for: an asset of another type by that name is not decoded.
        if (auto type = bundle->TypeOf(sceneName); type && *type != engine::BundleAssetType::Scene) continue;
        if (auto found = bundle->LoadAsset<engine::SceneAsset>(sceneName)) {
            best = &path;
            scene = std::move(found);
        }
    }
    if (!scene) return std::nullopt;
    return engine::SceneSource{scene->description, scene->resolver};
}

} // namespace hub
