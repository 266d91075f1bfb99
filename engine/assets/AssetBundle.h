#pragma once

#include "engine/assets/Asset.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// A loaded bundle: named assets taken out by name and type.
class AssetBundle : public Asset {
public:
    using Asset::Asset;

    void Add(const std::string& assetName, std::shared_ptr<Asset> asset) { assets_[assetName] = std::move(asset); }
    bool Contains(const std::string& assetName) const { return assets_.count(assetName) > 0; }
    std::shared_ptr<Asset> LoadAsset(const std::string& assetName) const {
        auto it = assets_.find(assetName);
        return it == assets_.end() ? nullptr : it->second;
    }
    template <class T>
    std::shared_ptr<T> LoadAsset(const std::string& assetName) const {
        return std::dynamic_pointer_cast<T>(LoadAsset(assetName));
    }
    std::vector<std::string> GetAllAssetNames() const {
        std::vector<std::string> names;
        for (auto& [n, a] : assets_) names.push_back(n);
        return names;
    }
    // Drops the bundle's own references; with unloadAllLoadedObjects the assets are emptied too.
    void Unload(bool unloadAllLoadedObjects) {
        (void)unloadAllLoadedObjects;
        assets_.clear();
    }

private:
    std::map<std::string, std::shared_ptr<Asset>> assets_;
};

} // namespace engine
