#pragma once

// The input of the render_scene harness, and of the render cases of tests/fuzzcases/: a scene
// description (JSON, read within the content limits as a bundle's scenes are), optionally
// followed by a NUL byte and an XML texture atlas cut from a 64x32 texture, as the resource
// manager reads atlases. The scene names its assets {"asset": KEY}: "texture" (an 8x8 picture
// that repeats), "material" (over that texture), "font" (the system sans font, when installed) and
// the name of each sprite of the atlas.
#include "engine/assets/BoundedJson.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/Material.h"
#include "engine/render/UIRenderer.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneManager.h"
#include "hub/assets/ResManager.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace fuzz {

struct RenderSceneAssets {
    std::shared_ptr<engine::Texture2D> texture;
    std::shared_ptr<engine::Material> material;
    std::shared_ptr<engine::Font> font;
    engine::SceneSource source;
};

inline const RenderSceneAssets& FixedAssets() {
    static const RenderSceneAssets assets = [] {
        RenderSceneAssets made;
        made.texture = engine::ImageCodec::Blank(8, 8, "texture");
        for (size_t i = 0; i < made.texture->pixels.size(); ++i) made.texture->pixels[i] = static_cast<uint8_t>(i * 37);
        made.texture->wrapMode = engine::TextureWrapMode::Repeat;
        made.material = std::make_shared<engine::Material>("material");
        made.material->mainTexture = made.texture;
        std::ifstream in(engine::TextRenderer::DefaultSansPaths().front(), std::ios::binary);
        made.font = std::make_shared<engine::Font>("font");
        made.font->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return made;
    }();
    return assets;
}

// Registers the input's scene as "RenderCase" and loads it; false when the description or the
// atlas does not read.
inline bool LoadRenderScene(const std::string& input) {
    const size_t split = input.find('\0');
    auto description = engine::ParseBoundedJson(input.substr(0, split), engine::ContentLimits::Get());
    if (!description) return false;
    auto atlas = std::make_shared<hub::ResManager::Asset>("case.xml", hub::AssetType::Sprites, hub::AssetPath::StreamingAssets);
    if (split != std::string::npos) {
        atlas->texture = engine::ImageCodec::Blank(64, 32, "atlas");
        if (!hub::ResManager::Instance()->ReadSpritesByXML(input.substr(split + 1), *atlas)) return false;
    }
    engine::AssetResolver resolver = [atlas](const std::string& key) -> std::shared_ptr<engine::Asset> {
        const RenderSceneAssets& fixed = FixedAssets();
        if (key == "texture") return fixed.texture;
        if (key == "material") return fixed.material;
        if (key == "font") return fixed.font;
        if (atlas->sprites)
            if (auto it = atlas->sprites->find(key); it != atlas->sprites->end()) return it->second;
        return nullptr;
    };
    engine::SceneManager::RegisterScene("RenderCase", engine::SceneSource{std::move(*description), std::move(resolver)});
    return engine::SceneManager::LoadSceneNow("RenderCase");
}

// Draws the loaded scenes at a few small screen shapes (the canvas scaler follows the screen).
inline void RenderFrames(engine::UIRenderer& renderer, engine::RenderTarget& frame) {
    for (auto [width, height] : {std::pair{48, 32}, std::pair{32, 48}, std::pair{1, 1}}) {
        engine::Screen::SetSize(width, height);
        renderer.Render(frame);
    }
}

} // namespace fuzz
