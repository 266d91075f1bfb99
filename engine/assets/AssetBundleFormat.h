#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class BundleAssetType { Texture, Sprite, Audio, Text, Bytes, Font, Material, Template, Scene, Manifest };

// The asset-bundle file: a zip archive whose entry "index.json" lists the bundle's assets,
//   {"format": "hubkit-bundle", "version": 1, "name": "mainapp_font.abpack",
//    "assets": [{"name": "chineseFont", "type": "font", "file": "assets/0.ttf"}, ...]}
// and whose other entries are the assets' files. Each index entry carries its type's settings
// beside "name", "type" and "file" (a sprite's "rect", a texture's "wrapMode", ...). Materials,
// templates and scenes are JSON descriptions in which {"asset": "key"} names another asset of
// the bundle or of a bundle it depends on. A folder's manifest bundle holds one asset of type
// "manifest", named "AssetBundleManifest", that lists every bundle's dependencies.
//
// AssetBundle reads the format and AssetBundleWriter writes it; both take their names from here.
class AssetBundleFormat {
public:
    static constexpr const char* kIndexEntry = "index.json";
    static constexpr const char* kFormatName = "hubkit-bundle";
    static constexpr int kVersion = 1;
    static constexpr const char* kManifestAssetName = "AssetBundleManifest";

    static std::optional<BundleAssetType> TypeFromName(std::string_view name);
    static const char* NameOf(BundleAssetType type);
    // Whether an asset of this type is a JSON description that may refer to other assets.
    static bool IsDescription(BundleAssetType type);

    // Every key that the description names as {"asset": "key"}, each once, in first-seen order.
    static std::vector<std::string> AssetReferences(const nlohmann::json& description);
};

} // namespace engine
