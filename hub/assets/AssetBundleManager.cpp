#include "hub/assets/AssetBundleManager.h"

namespace hub {

void AssetBundleManager::LoadAsset(const std::string&, OnLoaded, OnLoadFailed onLoadFailed) {
    if (onLoadFailed) onLoadFailed();
}

std::shared_ptr<engine::AssetBundle> AssetBundleManager::GetAssetBundle(const std::string&) const { return nullptr; }

} // namespace hub
