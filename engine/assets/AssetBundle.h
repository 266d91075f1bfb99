#pragma once

#include "engine/assets/Asset.h"
#include "engine/assets/AssetBundleFormat.h"
#include "engine/base/Result.h"
#include "engine/platform/ByteBuffer.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// A loaded bundle: named assets taken out by name and type.
//
// A bundle loaded from bytes (LoadFromMemory) keeps those bytes and reads only its index at
// load; each asset is decoded when it is first taken and the same object is handed out from then
// on. Materials, templates and scenes find the assets they name when they are taken: in this
// bundle first, then through the external resolver (the bundles it depends on), so those must be
// loaded before. What they found, they hold, so a template taken from a bundle keeps working
// after the bundle is unloaded without its objects.
//
// Unload(false) drops the bundle's own references and its bytes: assets already taken stay
// whole for whoever holds them; nothing more can be taken. Unload(true) also empties every asset
// taken from it (textures lose their pixels and size, sprites their texture, texts and fonts
// their bytes, materials their values, templates and scenes their descriptions, manifests their
// lists), since shared holders cannot be made to let go. Audio clips are the exception: the sound
// output may be reading one on its own thread, so they are left whole and go when their last
// holder lets go.
//
// Main thread only.
class AssetBundle : public Asset {
public:
    // Resolves a key this bundle does not hold.
    using Resolver = std::function<std::shared_ptr<Asset>(const std::string& key)>;

    explicit AssetBundle(std::string name = "");
    ~AssetBundle() override;
    AssetBundle(const AssetBundle&) = delete;
    AssetBundle& operator=(const AssetBundle&) = delete;

    // Opens a bundle held in memory; an error when the bytes are not a bundle (not a zip archive,
    // no readable index, an index that names missing files or unknown types).
    static Result<std::shared_ptr<AssetBundle>> LoadFromMemory(ByteBuffer bytes);
    static Result<std::shared_ptr<AssetBundle>> LoadFromMemory(std::string bytes);

    // Puts an already made asset in (bundles built in code).
    void Add(const std::string& assetName, std::shared_ptr<Asset> asset);
    bool Contains(const std::string& assetName) const;
    // The asset, decoded on first use; null when absent, unloaded, or its file does not decode
    // (logged once as a warning).
    std::shared_ptr<Asset> LoadAsset(const std::string& assetName) const;
    template <class T>
    std::shared_ptr<T> LoadAsset(const std::string& assetName) const {
        return std::dynamic_pointer_cast<T>(LoadAsset(assetName));
    }
    // Sorted.
    std::vector<std::string> GetAllAssetNames() const;
    // The names of the scenes the bundle holds, sorted.
    std::vector<std::string> GetAllScenePaths() const;
    // The type an asset has in the index; none for added assets and unknown names.
    std::optional<BundleAssetType> TypeOf(const std::string& assetName) const;

    // Where keys that this bundle does not hold are looked up (set by whoever loads the
    // dependencies).
    void SetExternalResolver(Resolver resolver) { external_ = std::move(resolver); }

    void Unload(bool unloadAllLoadedObjects);
    bool unloaded() const { return unloaded_; }

private:
    struct Archive;
    struct Entry {
        std::optional<BundleAssetType> type;
        nlohmann::json info;     // the index entry
        int64_t file = -1;       // the entry's file in the archive, -1 for none
        std::shared_ptr<Asset> asset;
        bool failed = false;
        bool making = false;     // being decoded now: a description that names itself
    };

    Result<std::shared_ptr<Asset>> Make(const std::string& assetName, Entry& entry) const;
    std::shared_ptr<Asset> Find(const std::string& key, const std::string& wantedBy) const;
    Resolver ResolveReferences(const nlohmann::json& description, const std::string& owner) const;
    Result<std::string> ReadFile(const Entry& entry) const;

    mutable std::map<std::string, Entry> entries_;
    std::unique_ptr<Archive> archive_;
    Resolver external_;
    bool unloaded_ = false;
};

} // namespace engine
