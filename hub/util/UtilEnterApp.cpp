#include "hub/util/Util.h"
#include "engine/assets/SceneAsset.h"

#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"

#include <algorithm>
#include <cctype>

namespace hub {
namespace {

constexpr const char* kTable = "mainapp";
constexpr const char* kLoadingPageBundle = "mainapp/mainapp_loadingpage_assets.abpack";

engine::GameObject* FindUnder(engine::GameObject& object, const std::string& name) {
    if (object.name() == name && !object.isPendingDestroy()) return &object;
    for (auto& child : object.children())
        if (auto* found = FindUnder(*child, name)) return found;
    return nullptr;
}

} // namespace

engine::GameObject* Util::FindAnyObject(const std::string& name) {
    for (auto* root : engine::Engine::Instance().AllRoots())
        if (auto* found = FindUnder(*root, name)) return found;
    return nullptr;
}

engine::Status Util::gEnterApp(const std::string& appId, const std::string& bundleUrl, const std::string& sceneName,
                               const std::string& ver) {
    // The version is read first: a hand-off with half its keys written would send the loading
    // page to the new app's bundle with the last app's version.
    std::optional<int32_t> version = TryInt(ver);
    if (!version) {
        std::string message = "gEnterApp: the version \"" + ver + "\" of \"" + appId + "\" is not a decimal integer";
        engine::Log::Error(message);
        return engine::Fail(message, engine::ErrorKind::Invalid);
    }
    std::string id = appId;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    auto& store = SQLite::Instance();
    store.SetValue(kTable, "nextApp", id);
    store.SetValue(kTable, "nextAppBundleName", bundleUrl);
    store.SetValue(kTable, "nextAppSceneName", sceneName);
    store.SetValue(kTable, "nextAppVersion", *version);

    // The loading page object of the last hand-off survives scene changes; it may have been
    // hidden (deactivated) by the app it opened, and must still go.
    if (auto* old = FindAnyObject("[LoadingPage]")) engine::GameObject::Destroy(old);
    engine::SceneManager::LoadScene("MainApp_LoadingPage");
    return {};
}

void Util::LoadScene(std::function<void()> callback) {
    AssetBundleManager::Instance()->LoadAsset(
        kLoadingPageBundle, [callback = std::move(callback)](std::shared_ptr<engine::AssetBundle> bundle) {
            if (!bundle) return;
            auto page = bundle->LoadAsset<engine::ObjectTemplate>("LoadingPage");
            if (!page) return;
            auto* made = engine::SceneReader::Instantiate(*page);
            if (!made) return;
            made->localScale = engine::Vector3::one();
            made->localEulerAngles = engine::Vector3::zero();
            made->localPosition = engine::Vector3::zero();
            if (callback) callback();
        });
}

} // namespace hub
