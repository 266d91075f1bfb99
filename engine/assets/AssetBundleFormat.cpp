/*
 * Translates bundle asset types to and from their index names through one table, and gathers the
 * keys that a JSON description uses to refer to other assets.
 */
#include "engine/assets/AssetBundleFormat.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace engine {
namespace {

// Both lookups scan this table, so a new enumerator needs a row here and a larger array size;
// without its row, NameOf would give an empty string for it.
constexpr std::array<std::pair<BundleAssetType, const char*>, 10> kTypes{{
    {BundleAssetType::Texture, "texture"},
    {BundleAssetType::Sprite, "sprite"},
    {BundleAssetType::Audio, "audio"},
    {BundleAssetType::Text, "text"},
    {BundleAssetType::Bytes, "bytes"},
    {BundleAssetType::Font, "font"},
    {BundleAssetType::Material, "material"},
    {BundleAssetType::Template, "template"},
    {BundleAssetType::Scene, "scene"},
    {BundleAssetType::Manifest, "manifest"},
}};

void Collect(const nlohmann::json& value, std::vector<std::string>& keys) {
    if (value.is_object()) {
        if (auto it = value.find("asset"); it != value.end() && it->is_string()) {
            // An object with a string "asset" counts as a reference as a whole, so its other
            // members are not searched. {"a": {"asset": "x"}, "b": [{"asset": "y"}, {"asset":
            // "x"}]} gives x, y.
            std::string key = it->get<std::string>();
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
            return;
        }
        for (auto& member : value) Collect(member, keys);
    } else if (value.is_array()) {
        for (auto& element : value) Collect(element, keys);
    }
}

} // namespace

std::optional<BundleAssetType> AssetBundleFormat::TypeFromName(std::string_view name) {
    for (auto& [type, text] : kTypes)
        if (name == text) return type;
    return std::nullopt;
}

const char* AssetBundleFormat::NameOf(BundleAssetType type) {
    for (auto& [known, text] : kTypes)
        if (known == type) return text;
    return "";
}

bool AssetBundleFormat::IsDescription(BundleAssetType type) {
    return type == BundleAssetType::Material || type == BundleAssetType::Template || type == BundleAssetType::Scene;
}

std::vector<std::string> AssetBundleFormat::AssetReferences(const nlohmann::json& description) {
    std::vector<std::string> keys;
    Collect(description, keys);
    return keys;
}

} // namespace engine
