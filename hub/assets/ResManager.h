#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Math.h"
#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {
class WebRequest;
} // namespace engine

namespace hub {

enum class AssetType : int32_t { Sprite = 0, Texture2D = 1, Sprites = 2, AudioClip = 3, Text = 4, Bytes = 5 };

// Where a resource is loaded from. Resources is the engine's built-in resource store.
enum class AssetPath : int32_t { StreamingAssets = 0, Resources = 1, PersistentData = 2, TemporaryCache = 3 };

// The mesh the loader asks for on the sprites it makes. The engine draws every sprite as its
// rectangle; the kind is kept on the request for the code that reads it back.
enum class SpriteMeshType : int32_t { FullRect = 0, Tight = 1 };

// Loads loose resources (images as textures or sprites, XML atlases, audio clips, texts, byte
// files) from the four places above and keeps each under the key "<place name><url>". Failed keys
// are remembered until cleared, concurrent requests for one key share one load, at most
// maxLoadingCount loads run at once, and loaded resources are disposed singly or together (also
// on a full scene change, except the ones marked cached).
//
// Any file may sit beside its byte-reversed copy "<name>.txt"; priorityLoadEncrypted says which
// one is looked for first. A copy in the persistent data folder always wins over the place that
// a request names.
//
// Main thread only. Every load runs as a step operation of this component, so DisposeAll (which
// stops them) cuts off every pending callback.
class ResManager : public Manager<ResManager> {
public:
    static constexpr const char* ObjectName = "[ResManager]";

    // One request, and after a load the record of the loaded resource: the loaded table keeps the
    // first requester's object and later requesters receive that object.
    class Asset : public std::enable_shared_from_this<Asset> {
    public:
        using SpriteMap = std::map<std::string, std::shared_ptr<engine::Sprite>>;

        Asset() = default;
        Asset(std::string url, AssetType type, AssetPath path, bool cached = false);

        std::string url;
        AssetType type = AssetType::Sprite;
        AssetPath path = AssetPath::StreamingAssets;
        // Atlas sprites by name (Sprites); none until an atlas was read.
        std::optional<SpriteMap> sprites;
        std::shared_ptr<engine::Sprite> _sprite;
        std::shared_ptr<engine::Texture2D> texture;
        std::shared_ptr<engine::AudioClip> audioClip;
        std::string text;
        std::vector<uint8_t> bytes;
        SpriteMeshType meshType = SpriteMeshType::FullRect;
        // True: the decoded texture keeps no CPU copy.
        bool textureReadonly = true;
        // The wrap mode given to Texture2D loads.
        engine::TextureWrapMode warpMode = engine::TextureWrapMode::Clamp;
        // Put the manager's searchPath between the folder and url.
        bool useSearchPath = true;
        // Survives DisposeAll(false) and scene changes.
        bool cached = false;

        std::string pathName() const;
        // The table key: the place's name followed by url.
        std::string key() const;
        // The sprite; for a loaded texture without one, a sprite over the whole texture with its
        // pivot at the centre is made on first use.
        std::shared_ptr<engine::Sprite> sprite();
        // A sprite over the whole texture; none without a texture.
        std::shared_ptr<engine::Sprite> CreateSprite(engine::Vector2 pivot) const;
        // Disposes this resource through the manager.
        void Dispose();
    };

    using AssetPtr = std::shared_ptr<Asset>;
    using AssetCallback = std::function<void(AssetPtr)>;
    using GroupLoaded = std::function<void(const std::vector<AssetPtr>& group)>;
    using GroupProgress = std::function<void(const std::vector<AssetPtr>& group, float progress)>;
    using TextureCallback = std::function<void(std::shared_ptr<engine::Texture2D>)>;
    using SpriteCallback = std::function<void(std::shared_ptr<engine::Sprite>)>;
    using UrlCallback = std::function<void(const std::string& url)>;

    // Settings.
    std::string searchPath;
    bool disposeAssetsOnSceneLoad = true;
    bool priorityLoadEncrypted = false;
    // Clamped to 1..20 when the manager comes to life.
    int32_t maxLoadingCount = 5;
    // Enables the diagnostic log lines.
    bool debug = true;

    // URL roots of the places, each ending with "/" (the same as PathUtil's).
    static std::string streamingAssetPath();
    static std::string persistentDataPath();
    static std::string temporaryCachePath();

    // Callbacks for a resource already loaded or already failed run inside the call; either
    // callback may be empty.
    void LoadAsset(AssetPtr asset, AssetCallback onLoaded = {}, AssetCallback onLoadFailed = {});
    // Loads every asset of the group. When all have ended (failures included) onLoaded gets the
    // group, whose leading slots hold the loaded assets in the order they finished. onProgress
    // gets the finished fraction after each one. An empty group is done at once.
    void LoadGroup(std::vector<AssetPtr> assetGroup, GroupLoaded onLoaded = {}, GroupProgress onProgress = {});

    AssetPtr GetAsset(const std::string& url, AssetPath path = AssetPath::StreamingAssets) const;

    void DisposeAsset(const AssetPtr& asset);
    void DisposeAsset(const std::string& url, AssetPath path = AssetPath::StreamingAssets);
    // Disposes the first loaded asset whose texture this is.
    void DisposeAsset(const std::shared_ptr<engine::Texture2D>& texture);
    void DisposeAsset(const std::shared_ptr<engine::Sprite>& sprite);
    // Forgets the key (loaded or failed) without destroying anything; the caller takes the
    // objects over.
    void RemoveAssetDontDispose(const std::string& url, AssetPath path = AssetPath::StreamingAssets);
    void RemoveFailedAsset(const std::string& url, AssetPath path);
    void ClearFailedAssets();
    // Stops every load (their callbacks never come) and disposes the loaded resources, the cached
    // ones too when containCache is set; failures are forgotten.
    void DisposeAll(bool containCache = false);

    static std::string GetPathName(AssetPath path);
    // The URL prefix of a resource's folder (search path included where it applies).
    std::string GetPath(const Asset& asset) const;
    // The whole content of a local file named by a path or a file:// URL; none when it cannot be
    // read.
    std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& url) const;
    // Reverses the bytes in place and returns the same array.
    static std::vector<uint8_t>& ReverseBytes(std::vector<uint8_t>& bytes);

    // The atlas step for a Sprites asset: reads the atlas image beside the description, cuts the
    // sprites and reports the asset loaded or failed.
    engine::Routine LoadingSpritesByXML(std::string config, AssetPtr asset, AssetCallback onLoaded,
                                        AssetCallback onLoadFailed);
    // Fills asset.sprites from the description over asset.texture; false when the description is
    // not a readable atlas.
    bool ReadSpritesByXML(const std::string& config, Asset& asset);

    // Direct loads: one image by path, outside the tables (no caching, failure memory or slot
    // limit). The caller owns what it receives. isAsyncInIOS has no effect on this platform.
    void LoadTexture2DFromStreamingAsset(const std::string& url, TextureCallback onLoaded, bool isAsyncInIOS = true,
                                         bool readOnly = true, UrlCallback onLoadFailed = {},
                                         bool useSearchPath = true);
    void LoadSpriteFromStreamingAsset(const std::string& url, SpriteCallback onLoaded, engine::Vector2 pivot,
                                      bool isAsyncInIOS = true, UrlCallback onLoadFailed = {},
                                      bool useSearchPath = true, SpriteMeshType meshType = SpriteMeshType::FullRect);

    // State, for callers that must know where a key stands.
    bool IsLoading(const std::string& url, AssetPath path) const;
    bool IsFailed(const std::string& url, AssetPath path) const;
    size_t loadedCount() const { return m_LoadedKV.size(); }
    int32_t currentCount() const { return m_CurrentCount; }

    void OnDestroy() override;

protected:
    void OnCreated() override;

private:
    // Which of a resource's two file names answered a fetch.
    struct Fetch {
        std::shared_ptr<engine::WebRequest> request;
        bool reversed = false;
        bool ok = false;
    };

    engine::Routine WaitLoad(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed);
    engine::Routine LoadingAsset(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed);
    engine::Routine LoadFromStore(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed);
    engine::Routine LoadFromFile(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed);
    // Fetches `first` through the URL loader and, when that fails, `second`.
    engine::Routine FetchEither(std::string first, bool firstReversed, std::string second, bool secondReversed,
                                std::shared_ptr<Fetch> out);
    engine::Routine WWWSyncLoadTexture2D(std::string url, TextureCallback onLoaded, bool readOnly,
                                         UrlCallback onLoadFailed);
    void GetTexture(const Fetch& loader, bool isEncrypted, const TextureCallback& onLoaded, bool readOnly);

    void HandleLoadedAsset(const AssetPtr& asset, const AssetCallback& onLoaded);
    void HandleAssetFail(const AssetPtr& asset, const AssetCallback& onLoadFailed);
    // The image of a Sprite or Texture2D request, decoded into a new 2x2 texture; a warning is
    // logged when the bytes do not decode, and the texture is kept as it is.
    std::shared_ptr<engine::Texture2D> DecodeTexture(const std::string& url, std::vector<uint8_t> bytes,
                                                     bool reversed, bool readOnly) const;
    void FinishImage(Asset& asset, std::shared_ptr<engine::Texture2D> texture) const;
    void CheckReadonly(const Asset& loaded, const Asset& requested, const char* prefix) const;
    // Whether a copy (plain or reversed) of sp + url sits in the persistent data folder.
    static bool InPersistentData(const std::string& relative);
    void DebugLog(const std::string& line) const;

    std::unordered_map<std::string, AssetPtr> m_LoadedKV;
    std::unordered_map<std::string, AssetPtr> m_LoadFailedKV;
    std::unordered_map<std::string, AssetPtr> m_LoadingAssets;
    int32_t m_CurrentCount = 0;
    int sceneListener_ = 0;
};

} // namespace hub
