#include "hub/launch/MainAppLoadingPage.h"
#include "engine/assets/SceneAsset.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/launch/MainAppLaunchPageManager.h"
#include "hub/ui/AudioManager.h"
#include "hub/util/Messenger.h"
#include "hub/util/Util.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(MainAppLoadingPage, "MainAppLoadingPage");

void MainAppLoadingPage::Awake() { StartRoutine(MainAppLaunchPageManager::ReadConfig()); }

void MainAppLoadingPage::Start() {
    Util::ClearMemory();
    AudioManager::Instance()->StopAll(false);
    // The app being left registered its listeners on the bus; the next one starts without them.
    Messenger::Cleanup();
    // The callback captures nothing of this component, so it can run after the component has gone.
    // A missing bundle, template or instance ends it with no page shown.
    AssetBundleManager::Instance()->LoadAsset(kBundle, [](std::shared_ptr<engine::AssetBundle> bundle) {
        if (!bundle) return;
        auto page = bundle->LoadAsset<engine::ObjectTemplate>("LoadingPage");
        if (!page) return;
        auto* made = engine::SceneReader::Instantiate(*page);
        if (!made) return;
        engine::GameObject::DontDestroyOnLoad(made);
        made->SetName(kObjectName);
    });
}

} // namespace hub
