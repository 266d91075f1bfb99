#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Math.h"
#include "engine/base/Result.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace engine {

// How a surface is drawn: a shader's name and the values of its properties. "_Color" and
// "_MainTex" are the colour and main texture; other properties live in their kind's map. A copy
// has its own values and shares the textures.
class Material : public Asset {
public:
    using Vector4 = std::array<float, 4>;

    using Asset::Asset;
    Material(const Material&) = default;
    Material& operator=(const Material&) = default;

    std::string shader;
    Color color = Color::white();
    std::shared_ptr<Texture2D> mainTexture;
    std::map<std::string, float> floats;
    std::map<std::string, Vector4> vectors;
    std::map<std::string, Color> colors;
    std::map<std::string, std::shared_ptr<Texture2D>> textures;

    bool HasProperty(const std::string& property) const;
    void SetFloat(const std::string& property, float value) { floats[property] = value; }
    float GetFloat(const std::string& property) const;  // 0 when unset
    void SetVector(const std::string& property, Vector4 value) { vectors[property] = value; }
    Vector4 GetVector(const std::string& property) const;  // zeros when unset
    void SetColor(const std::string& property, Color value);
    Color GetColor(const std::string& property) const;  // white when unset
    void SetTexture(const std::string& property, std::shared_ptr<Texture2D> texture);
    std::shared_ptr<Texture2D> GetTexture(const std::string& property) const;

    // Reads a description: {"shader": "Custom/Pipe", "color": [r, g, b, a],
    // "mainTexture": {"asset": "line"}, "floats": {"_BlurFactor": 0.5},
    // "vectors": {"_BlurCenter": [x, y, z, w]}, "colors": {...}, "textures": {"_Mask": {"asset": "k"}}}.
    // Texture references go through `resolve`. An error when a member has the wrong shape.
    using Resolve = std::function<std::shared_ptr<Asset>(const std::string& key)>;
    static Result<std::shared_ptr<Material>> FromDescription(const std::string& name, const nlohmann::json& description,
                                                             const Resolve& resolve);

    // Drops every value and texture (an unloaded bundle's material).
    void Clear();

private:
    Status Read(const nlohmann::json& description, const Resolve& resolve);
};

} // namespace engine
