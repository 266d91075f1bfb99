#include "hub/assets/DynamicAsset.h"

#include "engine/assets/ImageCodec.h"
#include "engine/assets/Material.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

namespace hub {

HUBKIT_REGISTER_COMPONENT(DynamicAsset, "DynamicAsset");

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

std::shared_ptr<engine::Sprite> DynamicAsset::TransparentSprite() {
    // Built on the first call and then shared by all users, so changing this sprite through one
    // component would change it for the others.
    static std::shared_ptr<engine::Sprite> placeholder = [] {
        auto texture = engine::ImageCodec::Blank(2, 2, "TransparentTexture");
        // Four bytes per pixel, so i takes 0, 4, 8 and 12 for the 2 x 2 texture; each pixel
        // becomes 255, 255, 255, 0.
        for (size_t i = 0; i < texture->pixels.size(); i += 4) {
            texture->pixels[i] = texture->pixels[i + 1] = texture->pixels[i + 2] = 255;
            texture->pixels[i + 3] = 0;
        }
        auto sprite = std::make_shared<engine::Sprite>("TransparentSprite");
        sprite->texture = texture;
        sprite->rect = {0, 0, 2, 2};
        sprite->pivot = {0, 0};
        sprite->pixelsPerUnit = 100.0f;
        return sprite;
    }();
    return placeholder;
}

ResManager::AssetPtr DynamicAsset::CreateAsset(const std::string& url, bool textureReadonly) {
    // A path with ".xml" after its first character is a sheet of named sprites: "ui/icons.xml"
    // gives Sprites, "ui/icon.png" gives Sprite.
    size_t xml = url.find(".xml");
    AssetType type = xml != std::string::npos && xml > 0 ? AssetType::Sprites : AssetType::Sprite;
    auto asset = std::make_shared<ResManager::Asset>(url, type, AssetPath::StreamingAssets);
    asset->meshType = SpriteMeshType::FullRect;
    asset->warpMode = engine::TextureWrapMode::Clamp;
    asset->textureReadonly = textureReadonly;
    return asset;
}

// Cuts a leading searchPath off the stored path: with "res/", "res/a.png" becomes "a.png". Nothing
// is cut before ResManager is inited, which is why url() tries again at each read.
void DynamicAsset::StripSearchPath() {
    if (!ResManager::IsInited()) return;
    const std::string& sp = ResManager::Instance()->searchPath;
    if (!sp.empty() && _url.compare(0, sp.size(), sp) == 0) _url.erase(0, sp.size());
}

const std::string& DynamicAsset::url() {
    StripSearchPath();
    return _url;
}

void DynamicAsset::SetUrl(const std::string& value) {
    if (value == _url) return;
    _url = value;
    StripSearchPath();
    // With autoLoad on, a path set before Start is only stored, and Start loads it; with autoLoad
    // off the load begins right here.
    if (!_started && autoLoad) return;
    if (_url.empty())
        RemoveSprite(false);
    else
        LoadSprite();
}

void DynamicAsset::SetFrameName(const std::string& value) {
    if (value == _frameName) return;
    _frameName = value;
    // An empty name clears the picture but keeps _asset, so a later name can be shown without
    // another load.
    if (_frameName.empty())
        RemoveSprite(false);
    else
        ShowSprite();
}

void DynamicAsset::Awake() {
    // A copy of a started component starts again.
    _started = false;
    engine::Image* image = gameObject()->GetComponent<engine::Image>();
    m_Image = engine::ObjectRef<engine::Image>(image);
    // An Image that already has a sprite keeps it until the load ends; only an empty one gets the
    // placeholder.
    if (image && !image->sprite) image->sprite = TransparentSprite();
}

void DynamicAsset::Start() {
    _started = true;
    if (autoLoad) LoadSprite();
}

void DynamicAsset::LoadSprite() {
    // url() also strips _url in place, so the lookup, the request and the comparison in the
    // callback below use the same form of the path.
    if (url().empty()) {
        RemoveSprite(false);
        return;
    }
    ResManager* manager = ResManager::Instance();
    // An asset already held is shown within this call, so onInited listeners run before
    // LoadSprite, or the SetUrl that called it, returns.
    if (ResManager::AssetPtr loaded = manager->GetAsset(_url, AssetPath::StreamingAssets)) {
        _asset = loaded;
        if (cacheAsset) _asset->cached = true;
        ShowSprite();
        onInited.Invoke();
        return;
    }
    // The component may be destroyed before the load ends, so the callback holds a reference it
    // can test instead of a bare pointer.
    engine::ObjectRef<DynamicAsset> self(this);
    manager->LoadAsset(CreateAsset(_url, textureReadonly), [self](ResManager::AssetPtr loaded) {
        DynamicAsset* component = self.Get();
        if (!component) return;
        // The path may have been cleared while the load ran; the arriving asset is then not shown.
        if (component->url().empty()) {
            component->RemoveSprite(false);
            return;
        }
        // A load that ends after the path changed belongs to the old path.
        if (loaded->url != component->_url) return;
        component->_asset = loaded;
        if (component->cacheAsset) loaded->cached = true;
        component->ShowSprite();
        component->onInited.Invoke();
    });
}

// The Image wins when both are present. The sprite must not be null, since the RawImage branch
// reads its fields.
void DynamicAsset::Show(const std::shared_ptr<engine::Sprite>& sprite) {
    if (engine::Image* image = m_Image.Get()) {
        image->sprite = sprite;
        return;
    }
    if (auto* raw = gameObject()->GetComponent<engine::RawImage>()) {
        raw->texture = sprite->texture;
        // uvRect is in fractions of the texture: x 64 and width 32 in a texture 128 wide give 0.5
        // and 0.25. A missing texture or a zero size divides by 1 instead of 0.
        float w = sprite->texture && sprite->texture->width > 0 ? static_cast<float>(sprite->texture->width) : 1.0f;
        float h = sprite->texture && sprite->texture->height > 0 ? static_cast<float>(sprite->texture->height) : 1.0f;
        raw->uvRect = {sprite->rect.x / w, sprite->rect.y / h, sprite->rect.width / w, sprite->rect.height / h};
    }
}

void DynamicAsset::ShowSprite() {
    if (!_asset) return;
    // Material mode uses the whole texture and ignores the frame name.
    if (replaceMatTexture) {
        if (material && _asset->texture) material->SetTexture(nameId, _asset->texture);
        return;
    }
    std::shared_ptr<engine::Sprite> chosen;
    if (_asset->sprites && !_frameName.empty()) {
        auto it = _asset->sprites->find(_frameName);
        if (it != _asset->sprites->end()) chosen = it->second;
    }
    // A missing or unknown frame falls back to the asset's single sprite only when the path has no
    // ".xml"; for a sheet nothing is chosen and the current picture stays.
    if (!chosen && Lower(url()).find(".xml") == std::string::npos) chosen = _asset->sprite();
    if (chosen) Show(chosen);
}

// With disposeAsset false only the display is cleared and _asset stays held.
void DynamicAsset::RemoveSprite(bool disposeAsset) {
    if (replaceMatTexture) {
        if (material && restoreOnDisable) material->SetTexture(nameId, prevTex);
    } else if (engine::Image* image = m_Image.Get()) {
        image->sprite = TransparentSprite();
    } else if (auto* raw = gameObject()->GetComponent<engine::RawImage>()) {
        raw->texture.reset();
    }
    // When ResManager is not inited, nothing is disposed and _asset is kept.
    if (disposeAsset && _asset && ResManager::IsInited()) {
        ResManager::Instance()->DisposeAsset(_asset);
        _asset.reset();
    }
}

void DynamicAsset::OnDisable() {
    // What comes back is prevTex as it was set; ShowSprite does not record the texture it
    // replaces. An Image or RawImage keeps its picture while disabled.
    if (replaceMatTexture && restoreOnDisable && material) material->SetTexture(nameId, prevTex);
}

void DynamicAsset::OnDestroy() {
    // With cacheAsset on or autoDisposeAsset off, RemoveSprite is not run at all, so the display
    // is left as it is too.
    if (!cacheAsset && autoDisposeAsset) RemoveSprite(true);
}

void DynamicAsset::Init(const std::vector<DynamicAsset*>& dynamicAssets, std::function<void()> onInited,
                        std::function<void(float)> onProgress) {
    std::vector<engine::ObjectRef<DynamicAsset>> components;
    std::vector<ResManager::AssetPtr> group;
    std::set<std::string> seen;
    for (DynamicAsset* component : dynamicAssets) {
        if (!component) continue;
        components.emplace_back(component);
        const std::string& path = component->url();
        // Components sharing a path add it to the group once, and the first of them decides
        // textureReadonly; each still gets its own LoadSprite afterwards.
        if (!path.empty() && seen.insert(path).second) group.push_back(CreateAsset(path, component->textureReadonly));
    }
    ResManager::GroupProgress progress;
    if (onProgress) progress = [onProgress](const std::vector<ResManager::AssetPtr>&, float value) { onProgress(value); };
    ResManager::Instance()->LoadGroup(
        std::move(group),
        [components, onInited](const std::vector<ResManager::AssetPtr>&) {
            // Components destroyed during the group load are skipped; the group's onInited runs
            // after the LoadSprite calls, even if none is left.
            for (auto& ref : components)
                if (DynamicAsset* component = ref.Get()) component->LoadSprite();
            if (onInited) onInited();
        },
        std::move(progress));
}

// Fields are written directly, not through SetUrl or SetFrameName, so reading them starts no load
// and shows nothing. For material, prevTex and onInited an absent key leaves the current value.
void DynamicAsset::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    engine::SceneReader::Read(fields, "autoLoad", autoLoad);
    engine::SceneReader::Read(fields, "textureReadonly", textureReadonly);
    engine::SceneReader::Read(fields, "_url", _url);
    engine::SceneReader::Read(fields, "_frameName", _frameName);
    engine::SceneReader::Read(fields, "replaceMatTexture", replaceMatTexture);
    if (fields.contains("material")) material = reader.AssetAs<engine::Material>(fields["material"]);
    engine::SceneReader::Read(fields, "nameId", nameId);
    engine::SceneReader::Read(fields, "restoreOnDisable", restoreOnDisable);
    if (fields.contains("prevTex")) prevTex = reader.AssetAs<engine::Texture2D>(fields["prevTex"]);
    engine::SceneReader::Read(fields, "cacheAsset", cacheAsset);
    engine::SceneReader::Read(fields, "autoDisposeAsset", autoDisposeAsset);
    if (fields.contains("onInited")) onInited.Deserialize(fields["onInited"], reader);
}

} // namespace hub
