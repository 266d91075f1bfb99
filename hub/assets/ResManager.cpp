/*
 * Loads resources from files or the engine's store, keeps them in tables and releases them.
 * LoadAsset answers from the failed or loaded table when it can; otherwise a routine waits for a
 * free slot and runs LoadFromStore or LoadFromFile. Those end in HandleLoadedAsset or
 * HandleAssetFail, which write the result into a table first and then call callbacks that give the
 * slot back before the caller's own callback runs. The loaded, failed and loading tables share the
 * string built by Asset::key(), and m_CurrentCount counts the slots in use. DisposeAll has to stop
 * the routines before it resets this state.
 */
#include "hub/assets/ResManager.h"

#include "engine/assets/ImageCodec.h"
#include "engine/assets/Resources.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneManager.h"
#include "engine/web/WebRequest.h"
#include "hub/assets/PathUtil.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace hub {
namespace {

constexpr const char* kPrefix = "ResManager>>>>> ";

// The size test comes first because size() is unsigned: a text shorter than the suffix would make
// the subtraction wrap around to a huge offset.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The part of a path behind its last "/".
std::string FileName(const std::string& url) {
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// The result keeps its dot, so "sfx/hit.ogg" gives ".ogg". Only the file name is searched, so a
// dot in a folder name does not count: "v1.2/readme" gives an empty string.
std::string Extension(const std::string& url) {
    std::string name = FileName(url);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// Releases what a destroyed texture or sprite holds; whoever still shows it shows nothing.
void DestroyTexture(const std::shared_ptr<engine::Texture2D>& texture) {
    if (!texture) return;
    engine::ImageCodec::DropCpuCopy(*texture);
    texture->width = 0;
    texture->height = 0;
}

// Only the link to the texture is cut. The sprite object lives on for as long as someone holds it,
// so holders must expect a sprite without a texture after a dispose.
void DestroySprite(const std::shared_ptr<engine::Sprite>& sprite) {
    if (sprite) sprite->texture.reset();
}

} // namespace

// ---- Asset ----

ResManager::Asset::Asset(std::string url_, AssetType type_, AssetPath path_, bool cached_)
    : url(std::move(url_)), type(type_), path(path_), cached(cached_) {}

std::string ResManager::Asset::pathName() const { return GetPathName(path); }

// There is no separator: "ui/a.png" in the streaming assets becomes "StreamingAssetsui/a.png".
// Type, textureReadonly and wrap mode are not part of the key, so requests that differ only in
// those share one record, and the first one loaded decides what the others receive.
std::string ResManager::Asset::key() const { return pathName() + url; }

std::shared_ptr<engine::Sprite> ResManager::Asset::sprite() {
    // The sprite is stored, so later calls return the same object, while CreateSprite makes a new
    // one at each call. The result is null when there is neither a sprite nor a texture, as after
    // a dispose.
    if (!_sprite && texture) _sprite = CreateSprite({0.5f, 0.5f});
    return _sprite;
}

std::shared_ptr<engine::Sprite> ResManager::Asset::CreateSprite(engine::Vector2 pivot) const {
    if (!texture) return nullptr;
    auto made = std::make_shared<engine::Sprite>(texture->name);
    made->texture = texture;
    made->rect = {0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
    made->pivot = pivot;
    made->pixelsPerUnit = 100.0f;
    return made;
}

// shared_from_this needs an Asset that a shared_ptr already owns. The temporary Asset objects that
// LoadFromStore builds on the stack must therefore never be disposed this way.
void ResManager::Asset::Dispose() { ResManager::Instance()->DisposeAsset(shared_from_this()); }

// ---- The manager's life ----

void ResManager::OnCreated() {
    gameObject()->SetName(ObjectName);
    engine::ObjectRef<ResManager> self(this);
    // The listener holds an ObjectRef instead of a bare pointer and checks it at each call, so a
    // scene load that arrives after the manager is gone does nothing. Additive scene loads leave
    // the resources alone; only a Single load replaces the scene and triggers the disposal.
    sceneListener_ = engine::SceneManager::AddSceneLoadedListener([self](engine::Scene&, engine::LoadSceneMode mode) {
        ResManager* manager = self.Get();
        if (manager && mode == engine::LoadSceneMode::Single && manager->disposeAssetsOnSceneLoad)
            manager->DisposeAll(false);
    });
    // A limit of 0 would keep the slot loop in LoadingAsset waiting for ever, so 0 becomes 1, and
    // 50 becomes 20. The clamp runs only here; a value written to the field later is used as it
    // stands and has to stay above zero.
    maxLoadingCount = std::clamp(maxLoadingCount, 1, 20);
    DebugLog(std::string(kPrefix) + "persistentDataPath :" + engine::Application::persistentDataPath());
}

void ResManager::OnDestroy() {
    // A handle of 0 means that no listener was added. It is set back to 0 below so that the same
    // handle is not removed twice.
    if (isInstance() && sceneListener_) engine::SceneManager::RemoveSceneLoadedListener(sceneListener_);
    sceneListener_ = 0;
    Manager<ResManager>::OnDestroy();
}

std::string ResManager::streamingAssetPath() { return PathUtil::streamingAssetPath(); }
std::string ResManager::persistentDataPath() { return PathUtil::persistentDataPath(); }
std::string ResManager::temporaryCachePath() { return PathUtil::temporaryCachePath(); }

void ResManager::DebugLog(const std::string& line) const {
    if (debug) engine::Log::Info(line);
}

// ---- Places ----

std::string ResManager::GetPathName(AssetPath path) {
    // These names are the first part of every table key. Two places with the same name would share
    // their entries, so each one must stay distinct.
    switch (path) {
    case AssetPath::StreamingAssets: return "StreamingAssets";
    case AssetPath::Resources: return "Resources";
    case AssetPath::PersistentData: return "PersistentData";
    case AssetPath::TemporaryCache: return "TemporaryCache";
    }
    return "";
}

bool ResManager::InPersistentData(const std::string& relative) {
    std::error_code ec;
    std::string file = engine::Application::persistentDataPath() + "/" + relative;
    return fs::exists(file, ec) || fs::exists(file + ".txt", ec);
}

std::string ResManager::GetPath(const Asset& asset) const {
    std::string sp = asset.useSearchPath ? searchPath : "";
    // This test runs before the place is looked at. With searchPath "hd/" and url "ui/a.png", an
    // existing "hd/ui/a.png" or "hd/ui/a.png.txt" in the persistent folder makes the result the
    // persistent root plus "hd/", even for a StreamingAssets request. The caller appends url
    // itself.
    if (InPersistentData(sp + asset.url)) return PathUtil::persistentDataPath() + sp;
    switch (asset.path) {
    case AssetPath::StreamingAssets: return PathUtil::streamingAssetPath() + sp;
    case AssetPath::PersistentData: return PathUtil::persistentDataPath() + sp;
    case AssetPath::TemporaryCache: return PathUtil::temporaryCachePath();
    case AssetPath::Resources: return searchPath;
    }
    return "";
}

// An empty file yields an empty array, not none, so callers treat it as found and do not go on to
// the next name. Folders and missing files yield none.
std::optional<std::vector<uint8_t>> ResManager::ReadFileBytes(const std::string& url) const {
    std::string file = PathUtil::StripFileScheme(url);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes;
    auto size = fs::file_size(file, ec);
    // The size serves only to reserve memory. The content is whatever is read up to the end of the
    // file, so a failed size query does no harm.
    if (!ec) bytes.reserve(size);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Reversing twice restores the input, so the same call both makes and undoes a reversed copy: 1 2
// 3 becomes 3 2 1 and then 1 2 3 again.
std::vector<uint8_t>& ResManager::ReverseBytes(std::vector<uint8_t>& bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// ---- Loading ----

void ResManager::CheckReadonly(const Asset& loaded, const Asset& requested, const char* prefix) const {
    if (loaded.textureReadonly != requested.textureReadonly)
        engine::Log::Error(std::string(prefix) + "已加载:" + requested.url + ",但textureReadonly不一致!");
}

// The tables are asked in a fixed order: failed, loaded, loading, and only then a new load. A
// remembered failure is answered at once without trying again until the key is forgotten. A null
// asset returns without calling either callback.
void ResManager::LoadAsset(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed) {
    if (!asset) return;
    std::string key = asset->key();
    if (m_LoadFailedKV.count(key)) {
        if (onLoadFailed) onLoadFailed(asset);
        return;
    }
    if (auto it = m_LoadedKV.find(key); it != m_LoadedKV.end()) {
        // The pointer is copied out of the table before the callback runs, since the callback may
        // dispose the asset and so erase the entry that the iterator points to.
        AssetPtr loaded = it->second;
        CheckReadonly(*loaded, *asset, "");
        if (onLoaded) onLoaded(loaded);
        return;
    }
    if (m_LoadingAssets.count(key)) {
        StartRoutine(WaitLoad(std::move(asset), std::move(onLoaded), std::move(onLoadFailed)));
        return;
    }
    StartRoutine(LoadingAsset(std::move(asset), std::move(onLoaded), std::move(onLoadFailed)));
}

// Polls the tables until the load that owns the key has written its result. On success the caller
// receives the owner's record, on failure its own request object. The parameters are taken by
// value so that they stay alive in the routine while it is suspended.
engine::Routine ResManager::WaitLoad(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed) {
    std::string key = asset->key();
    for (;;) {
        if (m_LoadFailedKV.count(key)) {
            if (onLoadFailed) onLoadFailed(asset);
            co_return;
        }
        if (auto it = m_LoadedKV.find(key); it != m_LoadedKV.end()) {
            AssetPtr loaded = it->second;
            if (onLoaded) onLoaded(loaded);
            co_return;
        }
        co_await engine::WaitForFixedUpdate();
    }
}

engine::Routine ResManager::LoadingAsset(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed) {
    std::string key = asset->key();
    if (m_LoadFailedKV.count(key)) {
        if (onLoadFailed) onLoadFailed(asset);
        co_return;
    }
    while (m_CurrentCount >= maxLoadingCount) co_await engine::NextFrame();

    // The tables are read again because the wait for a slot may have lasted many frames, in which
    // another request for the same key could have finished.
    if (auto it = m_LoadedKV.find(key); it != m_LoadedKV.end()) {
        AssetPtr loaded = it->second;
        CheckReadonly(*loaded, *asset, kPrefix);
        if (onLoaded) onLoaded(loaded);
        co_return;
    }
    // Requests that queued for a slot together must still share one load: the one that got its
    // slot first has marked the key, and a failure it met is remembered for the rest.
    if (m_LoadFailedKV.count(key)) {
        if (onLoadFailed) onLoadFailed(asset);
        co_return;
    }
    if (m_LoadingAssets.count(key)) {
        // This request takes no slot while it waits, so requests for the same key do not use up
        // the limit.
        co_await WaitLoad(asset, onLoaded, onLoadFailed);
        co_return;
    }

    // Nothing suspends between the end of the slot loop and this line, so no other routine can
    // take the slot in between and the count stays within the limit that was checked.
    ++m_CurrentCount;
    DebugLog(std::string(kPrefix) + "Load CurrentCount :" + std::to_string(m_CurrentCount));
    m_LoadingAssets[key] = asset;

    // The key and the slot are given back before the caller hears of the end, so that a callback
    // that asks for the key again (a retry, a reload after a dispose) starts a load of its own
    // instead of waiting for this finished one. The callbacks run inside this chain, so the
    // manager is alive whenever one of them releases; a callback that stops the chain (DisposeAll,
    // destroying the manager) ends it there, and nothing of it runs afterwards.
    auto held = std::make_shared<bool>(true);
    // The flag is shared by all copies of this lambda, so of the calls from the two callbacks and
    // the one at the end of the routine only the first has an effect. Without it one load could
    // lower m_CurrentCount twice.
    auto release = [this, key, held] {
        if (!*held) return;
        *held = false;
        m_LoadingAssets.erase(key);
        --m_CurrentCount;
        DebugLog(std::string(kPrefix) + "Load CurrentCount :" + std::to_string(m_CurrentCount));
    };
    // By the time this runs, HandleLoadedAsset has already put the record into the loaded table.
    // The key therefore enters that table before it leaves m_LoadingAssets, and no request can
    // find it in neither and start a second load.
    AssetCallback loaded = [release, onLoaded](AssetPtr a) {
        release();
        if (onLoaded) onLoaded(std::move(a));
    };
    AssetCallback failed = [release, onLoadFailed](AssetPtr a) {
        release();
        if (onLoadFailed) onLoadFailed(std::move(a));
    };

    if (asset->path == AssetPath::Resources)
        co_await LoadFromStore(asset, loaded, failed);
    else
        co_await LoadFromFile(asset, loaded, failed);
    // Does nothing when a callback has already given the slot back; it covers a load that ended
    // without calling either one.
    release();
}

// Each case returns once it has handed over its result, and a break means that nothing usable was
// found, which leads to the failure call at the end. The store is asked for the bare url, without
// searchPath.
engine::Routine ResManager::LoadFromStore(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed) {
    const std::string& url = asset->url;
    switch (asset->type) {
    case AssetType::Sprite: {
        co_await engine::NextFrame();
        auto found = engine::Resources::Load(url);
        auto sprite = std::dynamic_pointer_cast<engine::Sprite>(found);
        if (!sprite) {
            // The store keeps images as textures; the sprite over the whole of one is the image's.
            Asset whole;
            // When the store's object is not a texture either, the cast gives null, CreateSprite
            // returns null and the request fails below.
            whole.texture = std::dynamic_pointer_cast<engine::Texture2D>(found);
            sprite = whole.CreateSprite({0.5f, 0.5f});
        }
        if (!sprite) break;
        asset->_sprite = sprite;
        asset->texture = sprite->texture;
        HandleLoadedAsset(asset, onLoaded);
        co_return;
    }
    case AssetType::Texture2D: {
        co_await engine::NextFrame();
        auto found = engine::Resources::Load(url);
        if (!found) break;
        asset->texture = std::dynamic_pointer_cast<engine::Texture2D>(found);
        HandleLoadedAsset(asset, onLoaded);
        co_return;
    }
    case AssetType::Sprites: {
        Asset::SpriteMap sprites;
        for (auto& found : engine::Resources::LoadAll(url)) {
            auto sprite = std::dynamic_pointer_cast<engine::Sprite>(found);
            if (!sprite) {
                Asset whole;
                whole.texture = std::dynamic_pointer_cast<engine::Texture2D>(found);
                sprite = whole.CreateSprite({0.5f, 0.5f});
            }
            // Sprites are keyed by name, so of two with the same name the later one replaces the
            // earlier.
            if (sprite) sprites[sprite->name] = sprite;
        }
        if (sprites.empty()) break;
        asset->sprites = std::move(sprites);
        HandleLoadedAsset(asset, onLoaded);
        co_return;
    }
    case AssetType::AudioClip: {
        co_await engine::NextFrame();
        auto clip = engine::Resources::Load<engine::AudioClip>(url);
        if (!clip) break;
        asset->audioClip = clip;
        HandleLoadedAsset(asset, onLoaded);
        co_return;
    }
    case AssetType::Text:
    case AssetType::Bytes: {
        co_await engine::NextFrame();
        auto text = engine::Resources::Load<engine::TextAsset>(url);
        if (!text) break;
        if (asset->type == AssetType::Text)
            asset->text = text->text();
        else
            asset->bytes.assign(text->bytes.begin(), text->bytes.end());
        HandleLoadedAsset(asset, onLoaded);
        co_return;
    }
    }
    HandleAssetFail(asset, onLoadFailed);
}

// Reports through `out`, since a routine hands back no value of its own. On success the request is
// left open for the caller, who must read its data and then dispose it; failed requests are
// disposed here.
engine::Routine ResManager::FetchEither(std::string first, bool firstReversed, std::string second, bool secondReversed,
                                        std::shared_ptr<Fetch> out) {
    auto request = engine::WebRequest::Get(first);
    co_await request->SendWebRequest();
    if (request->result() == engine::WebRequest::Result::Success) {
        *out = {request, firstReversed, true};
        co_return;
    }
    request->Dispose();
    request = engine::WebRequest::Get(second);
    co_await request->SendWebRequest();
    bool ok = request->result() == engine::WebRequest::Result::Success;
    if (!ok) request->Dispose();
    *out = {ok ? request : nullptr, secondReversed, ok};
}

engine::Routine ResManager::LoadFromFile(AssetPtr asset, AssetCallback onLoaded, AssetCallback onLoadFailed) {
    const std::string url = asset->url;
    DebugLog(std::string(kPrefix) + "Load Start :" + asset->pathName() + "->" + url);
    // An atlas is known by its description; anything else asked for as one has nothing to read.
    if (asset->type == AssetType::Sprites && !EndsWith(url, ".xml")) {
        HandleAssetFail(asset, onLoadFailed);
        co_return;
    }

    // GetPath decides between the persistent copy and the requested place, so every name built
    // below points to the same folder.
    const std::string base = GetPath(*asset) + url;
    // Atlas descriptions are looked for as plain XML first, whatever the priority says.
    const bool plainFirst = !priorityLoadEncrypted || asset->type == AssetType::Sprites;
    // With priorityLoadEncrypted set, an image "a.png" is looked for as "a.png.txt" with its bytes
    // reversed and then as plain "a.png". Without it the order is the other way round. Each name
    // carries its own reversed flag, so the bytes are turned back only when they came from the
    // copy.
    const std::string firstName = plainFirst ? base : base + ".txt";
    const bool firstReversed = !plainFirst;
    const std::string secondName = priorityLoadEncrypted ? base : base + ".txt";
    const bool secondReversed = !priorityLoadEncrypted;

    // Audio clips always go through the URL loader, so there is no point reading them here.
    std::optional<std::vector<uint8_t>> bytes;
    bool reversed = firstReversed;
    if (asset->type != AssetType::AudioClip) {
        // Files that can be opened directly skip the URL loader. Only when neither name can be
        // read does the fetch below try the same two names again through it.
        bytes = ReadFileBytes(firstName);
        if (!bytes) {
            bytes = ReadFileBytes(secondName);
            reversed = secondReversed;
        }
    }

    std::shared_ptr<Fetch> fetch;
    if (bytes) {
        DebugLog(std::string(kPrefix) + "Load Success :" + asset->pathName() + "->" + url);
        // Waits a frame although the bytes are already here, so a file found on disk is not
        // reported within the step that read it.
        co_await engine::NextFrame();
    } else {
        fetch = std::make_shared<Fetch>();
        co_await FetchEither(firstName, firstReversed, secondName, secondReversed, fetch);
        if (!fetch->ok) {
            HandleAssetFail(asset, onLoadFailed);
            co_return;
        }
        DebugLog(std::string(kPrefix) + "Load Success :" + base);
        auto* buffer = fetch->request->GetDownloadHandler<engine::DownloadHandlerBuffer>();
        // The data is taken into `bytes` before the request is disposed, and the reversed flag is
        // replaced by that of the name that answered the fetch.
        bytes = buffer ? buffer->data() : std::vector<uint8_t>();
        reversed = fetch->reversed;
        fetch->request->Dispose();
    }

    switch (asset->type) {
    case AssetType::Sprite:
    case AssetType::Texture2D:
        // An image that does not decode is still reported as loaded, with the small texture that
        // DecodeTexture made, and its key does not enter the failed table.
        FinishImage(*asset, DecodeTexture(url, std::move(*bytes), reversed, asset->textureReadonly));
        HandleLoadedAsset(asset, onLoaded);
        break;
    case AssetType::Sprites: {
        // The description is text and is never stored reversed.
        std::string config(bytes->begin(), bytes->end());
        // Both callbacks are handed on because the atlas step reports the end itself; nothing is
        // reported here afterwards.
        co_await LoadingSpritesByXML(std::move(config), asset, onLoaded, onLoadFailed);
        break;
    }
    case AssetType::AudioClip: {
        if (reversed) ReverseBytes(*bytes);
        std::string data(bytes->begin(), bytes->end());
        auto clip = std::dynamic_pointer_cast<engine::AudioClip>(
            engine::Resources::FromBytes(url, Extension(url), std::move(data)));
        if (!clip) {
            HandleAssetFail(asset, onLoadFailed);
            break;
        }
        clip->name = url;
        asset->audioClip = clip;
        HandleLoadedAsset(asset, onLoaded);
        break;
    }
    case AssetType::Text:
        // A reversed copy is turned back, so a text reads the same from either file.
        if (reversed) ReverseBytes(*bytes);
        asset->text.assign(bytes->begin(), bytes->end());
        HandleLoadedAsset(asset, onLoaded);
        break;
    case AssetType::Bytes:
        if (reversed) ReverseBytes(*bytes);
        asset->bytes = std::move(*bytes);
        HandleLoadedAsset(asset, onLoaded);
        break;
    }
}

// Takes the bytes by value, so the reversal and the decoding work on this function's own array.
std::shared_ptr<engine::Texture2D> ResManager::DecodeTexture(const std::string& url, std::vector<uint8_t> bytes,
                                                             bool reversed, bool readOnly) const {
    auto texture = engine::ImageCodec::Blank(2, 2, FileName(url));
    if (reversed) ReverseBytes(bytes);
    auto copy = readOnly ? engine::TextureCopy::DropCpuCopy : engine::TextureCopy::KeepReadable;
    if (!engine::ImageCodec::LoadImage(*texture, bytes, copy))
        engine::Log::Warning(std::string(kPrefix) + "Image decode failed:" + url);
    return texture;
}

void ResManager::FinishImage(Asset& asset, std::shared_ptr<engine::Texture2D> texture) const {
    texture->name = FileName(asset.url);
    asset.texture = texture;
    // Only Texture2D requests get the wrap mode they asked for. A sprite's texture is always
    // clamped, whatever warpMode says, and the sprite is built after asset.texture is set because
    // CreateSprite reads it from there.
    if (asset.type == AssetType::Texture2D) {
        texture->wrapMode = asset.warpMode;
        return;
    }
    texture->wrapMode = engine::TextureWrapMode::Clamp;
    auto sprite = asset.CreateSprite({0.5f, 0.5f});
    sprite->name = texture->name;
    asset._sprite = sprite;
}

// The tables are updated before the callback, so GetAsset already finds the record from inside it.
// Requests waiting in WaitLoad see the same entry at their next poll.
void ResManager::HandleLoadedAsset(const AssetPtr& asset, const AssetCallback& onLoaded) {
    std::string key = asset->key();
    m_LoadedKV[key] = asset;
    m_LoadFailedKV.erase(key);
    if (onLoaded) onLoaded(asset);
}

// The entry stays until the key is removed, the failures are cleared, DisposeAll runs or a load of
// the key succeeds. Disposing an asset does not remove it.
void ResManager::HandleAssetFail(const AssetPtr& asset, const AssetCallback& onLoadFailed) {
    if (debug) engine::Log::Warning(std::string(kPrefix) + "Load error :" + asset->pathName() + "->" + asset->url);
    m_LoadFailedKV[asset->key()] = asset;
    if (onLoadFailed) onLoadFailed(asset);
}

void ResManager::LoadGroup(std::vector<AssetPtr> assetGroup, GroupLoaded onLoaded, GroupProgress onProgress) {
    auto group = std::make_shared<std::vector<AssetPtr>>(std::move(assetGroup));
    const int length = static_cast<int>(group->size());
    // An empty group is answered here without a progress call; going on would leave it with no
    // answer that could ever bring the count to zero.
    if (length == 0) {
        if (onLoaded) onLoaded(*group);
        return;
    }
    auto remaining = std::make_shared<int>(length);
    // The count and the group are shared by all copies of these lambdas, and they stay alive until
    // the last pending callback is gone. With three assets the progress is about 0.33, 0.67 and
    // then 1, and onLoaded follows the last progress call.
    auto finished = [group, remaining, length, onLoaded, onProgress] {
        --*remaining;
        if (onProgress) onProgress(*group, 1.0f - static_cast<float>(*remaining) / static_cast<float>(length));
        if (*remaining == 0 && onLoaded) onLoaded(*group);
    };
    // The slot is the number of answers that came before, failures included: with three assets and
    // three left it is 0, with two left it is 1. The slot must be written before finished() lowers
    // the count.
    AssetCallback loaded = [group, remaining, length, finished](AssetPtr a) {
        (*group)[static_cast<size_t>(length - *remaining)] = std::move(a);
        finished();
    };
    AssetCallback failed = [finished](AssetPtr) { finished(); };
    // Iterate over a copy: an early answer already rewrites the group's slots. An early answer may
    // also destroy the manager, which then starts nothing more.
    std::vector<AssetPtr> requests = *group;
    engine::ObjectRef<ResManager> self(this);
    for (auto& asset : requests) {
        if (!self) return;
        LoadAsset(asset, loaded, failed);
    }
}

// True only once a load has its slot. A request still queued for one is not in the table yet.
bool ResManager::IsLoading(const std::string& url, AssetPath path) const {
    return m_LoadingAssets.count(GetPathName(path) + url) > 0;
}

bool ResManager::IsFailed(const std::string& url, AssetPath path) const {
    return m_LoadFailedKV.count(GetPathName(path) + url) > 0;
}

ResManager::AssetPtr ResManager::GetAsset(const std::string& url, AssetPath path) const {
    auto it = m_LoadedKV.find(GetPathName(path) + url);
    return it == m_LoadedKV.end() ? nullptr : it->second;
}

// ---- Disposal ----

void ResManager::DisposeAsset(const AssetPtr& asset) {
    if (!asset) return;
    switch (asset->path) {
    case AssetPath::StreamingAssets:
    case AssetPath::PersistentData:
        DestroySprite(asset->_sprite);
        asset->_sprite.reset();
        if (asset->sprites)
            for (auto& [name, sprite] : *asset->sprites) DestroySprite(sprite);
        asset->sprites.reset();
        DestroyTexture(asset->texture);
        asset->texture.reset();
        // A clip is only let go: the sound output may be reading it on its own thread, and it
        // goes with its last holder.
        asset->audioClip.reset();
        asset->text.clear();
        asset->bytes.clear();
        break;
    case AssetPath::Resources:
        if (asset->_sprite) engine::Resources::UnloadAsset(asset->_sprite);
        asset->_sprite.reset();
        engine::Resources::UnloadAsset(asset->texture);
        asset->texture.reset();
        if (asset->sprites)
            for (auto& [name, sprite] : *asset->sprites) DestroySprite(sprite);
        asset->sprites.reset();
        engine::Resources::UnloadAsset(asset->audioClip);
        asset->audioClip.reset();
        asset->text.clear();
        asset->bytes.clear();
        break;
    // Nothing is released for this place. The record only leaves the table, and its objects live
    // as long as their holders.
    case AssetPath::TemporaryCache:
        break;
    }
    auto it = m_LoadedKV.find(asset->key());
    if (it != m_LoadedKV.end()) m_LoadedKV.erase(it);
    engine::Log::Info(std::string(kPrefix) + "Dispose Asset:" + asset->url);
}

void ResManager::DisposeAsset(const std::string& url, AssetPath path) {
    if (AssetPtr loaded = GetAsset(url, path)) DisposeAsset(loaded);
}

void ResManager::DisposeAsset(const std::shared_ptr<engine::Texture2D>& texture) {
    if (!texture) return;
    for (auto& [key, asset] : m_LoadedKV) {
        if (asset->texture == texture) {
            // Takes a copy first, because DisposeAsset erases the table entry that `asset` refers
            // to. The erase also ends the validity of this loop's position, hence the return right
            // after it.
            AssetPtr found = asset;
            DisposeAsset(found);
            return;
        }
    }
}

// The sprite is matched through its texture, so this disposes the whole record that owns the
// texture, including any other sprites it holds.
void ResManager::DisposeAsset(const std::shared_ptr<engine::Sprite>& sprite) {
    if (sprite && sprite->texture) DisposeAsset(sprite->texture);
}

void ResManager::RemoveAssetDontDispose(const std::string& url, AssetPath path) {
    std::string key = GetPathName(path) + url;
    m_LoadedKV.erase(key);
    m_LoadFailedKV.erase(key);
}

// After this the next LoadAsset for the key tries a real load again instead of answering with the
// old failure.
void ResManager::RemoveFailedAsset(const std::string& url, AssetPath path) { m_LoadFailedKV.erase(GetPathName(path) + url); }

void ResManager::ClearFailedAssets() { m_LoadFailedKV.clear(); }

void ResManager::DisposeAll(bool containCache) {
    // Stopped first, so that no load can add a record while the tables are being emptied. The
    // stopped loads no longer reach their release step, which is why the slot count is set to 0 by
    // hand.
    StopAllRoutines();
    m_CurrentCount = 0;
    std::vector<AssetPtr> loaded;
    loaded.reserve(m_LoadedKV.size());
    // The records are collected before any is disposed, because DisposeAsset erases from
    // m_LoadedKV and would break a loop running over it.
    for (auto& [key, asset] : m_LoadedKV)
        if (containCache || !asset->cached) loaded.push_back(asset);
    for (auto& asset : loaded) DisposeAsset(asset);
    // The loads behind these keys have been stopped. A key left here would send the next request
    // for it into WaitLoad, to wait for a result that never comes.
    m_LoadingAssets.clear();
    m_LoadFailedKV.clear();
}

} // namespace hub
