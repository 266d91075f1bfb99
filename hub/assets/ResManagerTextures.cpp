// ResManager's atlas step and its direct texture loads.
#include "engine/base/Log.h"
#include "engine/web/WebRequest.h"
#include "hub/assets/PathUtil.h"
#include "hub/assets/ResManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <pugixml.hpp>

namespace hub {
namespace {

constexpr const char* kPrefix = "ResManager>>>>> ";

// A decimal attribute of an atlas element; false when it is missing or not a number.
bool ReadNumber(const pugi::xml_node& element, const char* attribute, float& out) {
    pugi::xml_attribute found = element.attribute(attribute);
    if (!found) return false;
    std::string_view text = found.value();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // from_chars accepts a leading "-" but no "+", so one "+" is taken off first: "+12.5" reads as
    // 12.5, and a lone "+" ends up empty and fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end check refuses trailing text, so "12px" fails instead of reading as 12. from_chars
    // also accepts "inf" and "nan", which isfinite turns away.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// The part after the last "/": "ui/icon.png" gives "icon.png", and a url without a slash comes
// back whole.
std::string FileName(const std::string& url) {
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

} // namespace

// Needs asset.texture to be set already, because the rectangles depend on its height. The sprites
// are gathered in a local map and moved into the asset at the end, so a false return leaves
// asset.sprites as it was.
bool ResManager::ReadSpritesByXML(const std::string& config, Asset& asset) {
    if (!asset.texture) return false;
    pugi::xml_document document;
    if (!document.load_buffer(config.data(), config.size())) return false;
    pugi::xml_node atlas = document.document_element();
    if (std::string_view(atlas.name()) != "TextureAtlas") return false;

    const float imageHeight = static_cast<float>(asset.texture->height);
    Asset::SpriteMap sprites;
    for (pugi::xml_node element : atlas.children()) {
        // Comments and text between the elements are passed over; an element counts as a sprite
        // whatever its tag is called.
        if (element.type() != pugi::node_element) continue;
        float x = 0, y = 0, width = 0, height = 0;
        // One missing or malformed number rejects the whole atlas, not just this sprite.
        if (!ReadNumber(element, "x", x) || !ReadNumber(element, "y", y) || !ReadNumber(element, "width", width) ||
            !ReadNumber(element, "height", height))
            return false;
        // A missing name reads as an empty string. "ui/button" is stored as "ui_button", so
        // lookups must use the underscore form.
        std::string name = element.attribute("name").value();
        std::replace(name.begin(), name.end(), '/', '_');
        // The description measures from the image's top; textures count rows from the bottom.
        auto sprite = std::make_shared<engine::Sprite>(name);
        sprite->texture = asset.texture;
        // With an image 256 high, a sprite at y 10 with height 50 gets its bottom edge at 256 - 10
        // - 50 = 196.
        sprite->rect = {x, imageHeight - y - height, width, height};
        sprite->pivot = {0.5f, 0.5f};
        sprite->pixelsPerUnit = 100.0f;
        // When two elements end up with the same name, the later one replaces the earlier.
        sprites[name] = std::move(sprite);
    }
    asset.sprites = std::move(sprites);
    return true;
}

// The parameters are taken by value so that they live in the coroutine's frame: the caller's own
// arguments may be gone when it resumes after the co_await.
engine::Routine ResManager::LoadingSpritesByXML(std::string config, AssetPtr asset, AssetCallback onLoaded,
                                                AssetCallback onLoadFailed) {
    const std::string& url = asset->url;
    // "ui/main.xml" becomes "ui/main.png". Without ".xml" rfind gives npos, substr keeps the whole
    // url and ".png" is appended to it.
    const std::string imageName = url.substr(0, url.rfind(".xml")) + ".png";
    const std::string base = GetPath(*asset) + imageName;
    // The ".txt" name and the reversed flag belong together: whichever name supplies the bytes
    // decides how they are decoded. priorityLoadEncrypted changes only which of the two is tried
    // first.
    const std::string firstName = priorityLoadEncrypted ? base + ".txt" : base;
    const bool firstReversed = priorityLoadEncrypted;
    const std::string secondName = priorityLoadEncrypted ? base : base + ".txt";
    const bool secondReversed = !priorityLoadEncrypted;

    bool reversed = firstReversed;
    // Both names are tried as files before anything is fetched, and the flag follows the name that
    // answered.
    std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(firstName);
    if (!bytes) {
        bytes = ReadFileBytes(secondName);
        reversed = secondReversed;
    }
    if (!bytes) {
        auto fetch = std::make_shared<Fetch>();
        co_await FetchEither(firstName, firstReversed, secondName, secondReversed, fetch);
        if (!fetch->ok) {
            HandleAssetFail(asset, onLoadFailed);
            co_return;
        }
        // The bytes are taken into the local before the request is disposed. Without a buffer an
        // empty vector goes on to the decoder.
        auto* buffer = fetch->request->GetDownloadHandler<engine::DownloadHandlerBuffer>();
        bytes = buffer ? buffer->data() : std::vector<uint8_t>();
        reversed = fetch->reversed;
        fetch->request->Dispose();
    }

    auto texture = DecodeTexture(imageName, std::move(*bytes), reversed, asset->textureReadonly);
    texture->wrapMode = engine::TextureWrapMode::Clamp;
    // The texture has to be in place before the atlas is read, since the sprites take their height
    // and texture from it. If the atlas is bad it is taken out again, so the failed asset does not
    // keep a texture without sprites.
    asset->texture = texture;
    if (!ReadSpritesByXML(config, *asset)) {
        asset->texture.reset();
        HandleAssetFail(asset, onLoadFailed);
        co_return;
    }
    HandleLoadedAsset(asset, onLoaded);
}

void ResManager::LoadTexture2DFromStreamingAsset(const std::string& url, TextureCallback onLoaded, bool isAsyncInIOS,
                                                 bool readOnly, UrlCallback onLoadFailed, bool useSearchPath) {
    (void)isAsyncInIOS;
    const std::string sp = useSearchPath ? searchPath : "";
    // The search path is part of the lookup as well as of the final path, so the place that is
    // checked is the place that is loaded from.
    const std::string prefix = InPersistentData(sp + url) ? PathUtil::persistentDataPath() : PathUtil::streamingAssetPath();
    StartRoutine(WWWSyncLoadTexture2D(prefix + sp + url, std::move(onLoaded), readOnly, std::move(onLoadFailed)));
}

// On failure the callback gets the full path without ".txt", not the shorter url given to
// LoadTexture2DFromStreamingAsset.
engine::Routine ResManager::WWWSyncLoadTexture2D(std::string url, TextureCallback onLoaded, bool readOnly,
                                                 UrlCallback onLoadFailed) {
    const bool encryptedFirst = priorityLoadEncrypted;
    // Named first: temporaries made inside a co_await expression are not safe with our compiler.
    const std::string firstName = encryptedFirst ? url + ".txt" : url;
    const std::string secondName = encryptedFirst ? url : url + ".txt";
    auto fetch = std::make_shared<Fetch>();
    co_await FetchEither(firstName, encryptedFirst, secondName, !encryptedFirst, fetch);
    if (!fetch->ok) {
        if (debug) engine::Log::Warning(std::string(kPrefix) + "LoadTexture2DFromStreamingAsset Fail:" + url);
        if (onLoadFailed) onLoadFailed(url);
        co_return;
    }
    GetTexture(*fetch, fetch->reversed, onLoaded, readOnly);
}

// Disposes the request on both paths; without a callback the bytes are not decoded at all.
void ResManager::GetTexture(const Fetch& loader, bool isEncrypted, const TextureCallback& onLoaded, bool readOnly) {
    if (onLoaded) {
        auto* buffer = loader.request->GetDownloadHandler<engine::DownloadHandlerBuffer>();
        std::vector<uint8_t> bytes = buffer ? buffer->data() : std::vector<uint8_t>();
        auto texture = DecodeTexture(FileName(loader.request->url()), std::move(bytes), isEncrypted, readOnly);
        texture->wrapMode = engine::TextureWrapMode::Clamp;
        // The decoder has already consumed the bytes, so the request is released before the
        // callback runs.
        loader.request->Dispose();
        onLoaded(texture);
        return;
    }
    loader.request->Dispose();
}

void ResManager::LoadSpriteFromStreamingAsset(const std::string& url, SpriteCallback onLoaded, engine::Vector2 pivot,
                                              bool isAsyncInIOS, UrlCallback onLoadFailed, bool useSearchPath,
                                              SpriteMeshType meshType) {
    (void)isAsyncInIOS;
    (void)meshType;
    // The captures are copies because the load finishes after this function has returned. The
    // local Asset exists just to reuse CreateSprite on the whole texture.
    auto made = [onLoaded, pivot](std::shared_ptr<engine::Texture2D> texture) {
        Asset whole;
        whole.texture = texture;
        auto sprite = whole.CreateSprite(pivot);
        if (onLoaded) onLoaded(sprite);
    };
    // Sprite textures stay readable.
    LoadTexture2DFromStreamingAsset(url, made, false, false, std::move(onLoadFailed), useSearchPath);
}

} // namespace hub
