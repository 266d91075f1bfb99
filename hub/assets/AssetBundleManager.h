#pragma once

#include "engine/assets/AssetBundle.h"
#include "hub/core/Manager.h"

#include <functional>
#include <memory>
#include <string>

namespace hub {

// Loads asset bundles with their dependencies and keeps them by lower-cased path.
//
// This build has no bundle loader yet: every load reports failure at once, so callers take
// their "missing bundle" path (nothing shown, nothing opened).
class AssetBundleManager : public Manager<AssetBundleManager> {
public:
    static constexpr const char* ObjectName = "[AssetBundleManager]";

    using OnLoaded = std::function<void(std::shared_ptr<engine::AssetBundle>)>;
    using OnLoadFailed = std::function<void()>;

    virtual void LoadAsset(const std::string& bundleUrl, OnLoaded onLoaded = nullptr, OnLoadFailed onLoadFailed = nullptr);
    std::shared_ptr<engine::AssetBundle> GetAssetBundle(const std::string& bundleUrl) const;
};

} // namespace hub
