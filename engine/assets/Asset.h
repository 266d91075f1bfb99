#pragma once

#include "engine/core/Math.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Asset;

// Finds an asset named in a description ({"asset": "key"}). Whoever loads a scene or template
// supplies it: the built-in resource store, or the bundle the description came from.
using AssetResolver = std::function<std::shared_ptr<Asset>(const std::string& key)>;

// Loaded content: textures, sprites, clips, texts, fonts, templates. Shared by whoever uses it;
// a bundle or resource store that loaded it keeps its own reference until unloaded.
class Asset {
public:
    explicit Asset(std::string name = "") : name(std::move(name)) {}
    Asset(const Asset&) = default;
    Asset& operator=(const Asset&) = default;
    virtual ~Asset() = default;
    std::string name;
};

enum class TextureWrapMode { Repeat, Clamp, Mirror };

// RGBA8 pixels, rows bottom to top as the renderer expects. A texture that is not `readable` (as
// after an upload to a GPU) still draws, but the app cannot read its pixels back.
class Texture2D : public Asset {
public:
    using Asset::Asset;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    TextureWrapMode wrapMode = TextureWrapMode::Clamp;
    bool readable = true;
};

class Sprite : public Asset {
public:
    using Asset::Asset;
    std::shared_ptr<Texture2D> texture;
    Rect rect;                     // in texture pixels
    Vector2 pivot{0.5f, 0.5f};     // normalised
    float pixelsPerUnit = 100.0f;
};

// Decoded audio: interleaved float samples; the length is the real playing time.
class AudioClip : public Asset {
public:
    using Asset::Asset;
    int channels = 1;
    int frequency = 44100;
    std::vector<float> samples;
    double length = 0;  // seconds
};

class TextAsset : public Asset {
public:
    using Asset::Asset;
    std::string bytes;  // the text, or any binary content
    const std::string& text() const { return bytes; }
};

class Font : public Asset {
public:
    using Asset::Asset;
    std::string data;
};

} // namespace engine
