/*
 * Keeps the values a shader draws with and fills them from a JSON description. The colour and
 * texture accessors send two reserved names to the members color and mainTexture, and other names
 * to one map per kind. FromDescription creates a material with default values and runs Read on it.
 * Read stores values as it goes and stops at the first malformed section, so a partly filled
 * material exists only until that error is returned in its place.
 */
#include "engine/assets/Material.h"

#include <nlohmann/json.hpp>

namespace engine {
namespace {

constexpr const char* kColor = "_Color";
constexpr const char* kMainTexture = "_MainTex";

// The length must match exactly, so a colour written as [1, 0, 0] is refused instead of getting a
// default alpha. On failure out may be partly written: [1, 2, "x", 4] stores two floats and then
// returns false, so callers pass a local array.
bool ReadFloats(const nlohmann::json& value, float* out, size_t count) {
    if (!value.is_array() || value.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!value[i].is_number()) return false;
        out[i] = value[i].get<float>();
    }
    return true;
}

// Writes out only after all four numbers have been read, which lets Read pass the color member
// directly.
bool ReadColor(const nlohmann::json& value, Color& out) {
    float v[4];
    if (!ReadFloats(value, v, 4)) return false;
    out = {v[0], v[1], v[2], v[3]};
    return true;
}

} // namespace

// The two reserved names count as present even when mainTexture is null. A texture stored as null
// under another name counts too, because its map entry exists.
bool Material::HasProperty(const std::string& property) const {
    return property == kColor || property == kMainTexture || floats.count(property) || vectors.count(property) ||
           colors.count(property) || textures.count(property);
}

float Material::GetFloat(const std::string& property) const {
    auto it = floats.find(property);
    return it == floats.end() ? 0.0f : it->second;
}

Material::Vector4 Material::GetVector(const std::string& property) const {
    auto it = vectors.find(property);
    return it == vectors.end() ? Vector4{0, 0, 0, 0} : it->second;
}

// Must route names the same way as GetColor; a "_Color" entry put in the map would never be read
// back.
void Material::SetColor(const std::string& property, Color value) {
    if (property == kColor)
        color = value;
    else
        colors[property] = value;
}

Color Material::GetColor(const std::string& property) const {
    if (property == kColor) return color;
    auto it = colors.find(property);
    return it == colors.end() ? Color::white() : it->second;
}

void Material::SetTexture(const std::string& property, std::shared_ptr<Texture2D> texture) {
    if (property == kMainTexture)
        mainTexture = std::move(texture);
    else
        textures[property] = std::move(texture);
}

std::shared_ptr<Texture2D> Material::GetTexture(const std::string& property) const {
    if (property == kMainTexture) return mainTexture;
    auto it = textures.find(property);
    return it == textures.end() ? nullptr : it->second;
}

// Only this material's references to the textures are dropped; a texture that is also held
// elsewhere lives on.
void Material::Clear() {
    shader.clear();
    color = Color::white();
    mainTexture.reset();
    floats.clear();
    vectors.clear();
    colors.clear();
    textures.clear();
}

Result<std::shared_ptr<Material>> Material::FromDescription(const std::string& name, const nlohmann::json& description,
                                                           const Resolve& resolve) {
    auto material = std::make_shared<Material>(name);
    HUBKIT_TRY(material->Read(description, resolve));
    return material;
}

// Absent sections keep their current values. The single values are read before the maps, so with
// both "color" and a "_Color" entry under "colors", the latter wins; "_MainTex" under "textures"
// likewise replaces "mainTexture".
Status Material::Read(const nlohmann::json& description, const Resolve& resolve) {
    auto invalid = [](std::string message) { return Fail(std::move(message), ErrorKind::Invalid); };
    if (!description.is_object()) return invalid("a material description is a JSON object");
    // A malformed reference is an error, but a key that resolves to another kind of asset is not:
    // the cast gives null, and that is stored. A description that names textures needs a callable
    // resolve, since calling an empty std::function throws.
    auto textureOf = [&](const nlohmann::json& value, const std::string& property) -> Status {
        if (!value.is_object() || !value.contains("asset") || !value["asset"].is_string())
            return invalid("texture \"" + property + "\" is not an {\"asset\": key} reference");
        // A missing texture leaves the property empty, as a scene's missing asset does.
        SetTexture(property, std::dynamic_pointer_cast<Texture2D>(resolve(value["asset"].get<std::string>())));
        return {};
    };
    if (auto it = description.find("shader"); it != description.end()) {
        if (!it->is_string()) return invalid("\"shader\" is not a string");
        shader = it->get<std::string>();
    }
    if (auto it = description.find("color"); it != description.end() && !ReadColor(*it, color))
        return invalid("\"color\" is not [r, g, b, a]");
    if (auto it = description.find("mainTexture"); it != description.end())
        if (auto read = textureOf(*it, kMainTexture); !read) return read;
    if (auto it = description.find("floats"); it != description.end()) {
        if (!it->is_object()) return invalid("\"floats\" is not an object");
        for (auto& [property, value] : it->items()) {
            if (!value.is_number()) return invalid("float \"" + property + "\" is not a number");
            floats[property] = value.get<float>();
        }
    }
    if (auto it = description.find("vectors"); it != description.end()) {
        if (!it->is_object()) return invalid("\"vectors\" is not an object");
        for (auto& [property, value] : it->items()) {
            Vector4 v{};
            if (!ReadFloats(value, v.data(), 4)) return invalid("vector \"" + property + "\" is not [x, y, z, w]");
            vectors[property] = v;
        }
    }
    if (auto it = description.find("colors"); it != description.end()) {
        if (!it->is_object()) return invalid("\"colors\" is not an object");
        for (auto& [property, value] : it->items()) {
            Color c;
            if (!ReadColor(value, c)) return invalid("colour \"" + property + "\" is not [r, g, b, a]");
            // Goes through SetColor, not straight into the map, so that "_Color" reaches the color
            // member.
            SetColor(property, c);
        }
    }
    if (auto it = description.find("textures"); it != description.end()) {
        if (!it->is_object()) return invalid("\"textures\" is not an object");
        for (auto& [property, value] : it->items())
            if (auto read = textureOf(value, property); !read) return read;
    }
    return {};
}

} // namespace engine
