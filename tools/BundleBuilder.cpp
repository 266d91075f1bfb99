#include "tools/BundleBuilder.h"

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AssetBundleWriter.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace tools {
namespace {

struct AssetSource {
    std::string name;
    engine::BundleAssetType type;
    std::optional<std::string> file;
    std::string extension;
    json settings = json::object();
};

struct BundleSource {
    std::string name;
    std::vector<std::string> dependencies;
    std::vector<AssetSource> assets;
};

bool HasCapitals(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isupper(c); });
}

std::string LowerExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

// The settings each type accepts beside "name", "type" and "file"; a misspelt one is an error
// rather than a setting silently ignored.
const std::set<std::string>& AllowedSettings(engine::BundleAssetType type) {
    static const std::set<std::string> none;
    static const std::set<std::string> texture{"wrapMode", "readable"};
    static const std::set<std::string> sprite{"texture", "rect", "pivot", "pixelsPerUnit", "wrapMode", "readable"};
    if (type == engine::BundleAssetType::Texture) return texture;
    if (type == engine::BundleAssetType::Sprite) return sprite;
    return none;
}

bool ValidFolder(const std::string& folder) {
    if (folder.empty()) return true;
    if (folder.front() == '/' || folder.back() == '/' || folder.find("//") != std::string::npos) return false;
    for (auto& part : fs::path(folder))
        if (part == "..") return false;
    return true;
}

class FolderBuild {
public:
    explicit FolderBuild(fs::path description) : description_(std::move(description)), base_(description_.parent_path()) {}

    std::optional<std::vector<BundleFile>> Run(std::string& error) {
        if (!ReadDescription(error)) return std::nullopt;
        std::map<std::string, std::vector<std::string>> direct;
        for (auto& bundle : bundles_) direct[bundle.name] = bundle.dependencies;
        manifest_ = engine::AssetBundleManifest::FromDirectDependencies(manifestName_, direct, error);
        if (!manifest_) return std::nullopt;

        std::vector<BundleFile> files;
        for (auto& bundle : bundles_) {
            if (!CheckReferences(bundle, error)) return std::nullopt;
            engine::AssetBundleWriter writer(bundle.name);
            for (auto& asset : bundle.assets) writer.Add(asset.name, asset.type, asset.file, asset.extension, asset.settings);
            auto bytes = writer.Write(&error);
            if (!bytes) return Fail(error, "bundle \"" + bundle.name + "\": " + error);
            built_[bundle.name] = *bytes;
            files.push_back({InFolder(bundle.name), std::move(*bytes)});
        }
        // Read back after all are made, dependencies first, so descriptions resolve as they
        // will at run time.
        for (auto& bundle : bundles_)
            if (!ReadBack(bundle.name, error)) return std::nullopt;

        engine::AssetBundleWriter writer(manifestName_);
        writer.Add(engine::AssetBundleFormat::kManifestAssetName, engine::BundleAssetType::Manifest,
                   manifest_->ToJson().dump(1), ".json");
        auto bytes = writer.Write(&error);
        if (!bytes) return Fail(error, "the manifest bundle: " + error);
        files.push_back({InFolder(manifestName_), std::move(*bytes)});
        return files;
    }

private:
    static std::nullopt_t Fail(std::string& error, std::string message) {
        error = std::move(message);
        return std::nullopt;
    }

    std::string InFolder(const std::string& name) const { return folder_.empty() ? name : folder_ + "/" + name; }

    bool ReadDescription(std::string& error) {
        auto text = ReadWholeFile(description_);
        if (!text) return Fail(error, "cannot be read"), false;
        json root = json::parse(*text, nullptr, false);
        if (!root.is_object()) return Fail(error, "is not a JSON object"), false;

        if (auto folder = root.find("folder"); folder != root.end()) {
            if (!folder->is_string()) return Fail(error, "\"folder\" is not a string"), false;
            folder_ = folder->get<std::string>();
        }
        if (!ValidFolder(folder_))
            return Fail(error, "\"folder\" must be a relative path without \"..\", empty parts or slashes at its ends"), false;
        if (HasCapitals(folder_))
            return Fail(error, "\"folder\" has capitals; bundle paths are looked up lower-cased"), false;
        manifestName_ = folder_.empty() ? "StreamingAssets" : fs::path(folder_).filename().string();

        auto bundles = root.find("bundles");
        if (bundles == root.end() || !bundles->is_array()) return Fail(error, "\"bundles\" is not an array"), false;
        std::set<std::string> names;
        for (auto& entry : *bundles) {
            BundleSource bundle;
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
                entry["name"].get<std::string>().empty())
                return Fail(error, "a bundle has no name"), false;
            bundle.name = entry["name"].get<std::string>();
            const std::string where = "bundle \"" + bundle.name + "\": ";
            if (bundle.name.find('/') != std::string::npos || bundle.name == "." || bundle.name == "..")
                return Fail(error, where + "a bundle name is a file name, without \"/\""), false;
            if (HasCapitals(bundle.name))
                return Fail(error, where + "the name has capitals; bundle paths are looked up lower-cased"), false;
            if (bundle.name == manifestName_)
                return Fail(error, where + "the name is the folder's manifest bundle's"), false;
            if (!names.insert(bundle.name).second) return Fail(error, where + "described twice"), false;
            if (auto deps = entry.find("dependencies"); deps != entry.end()) {
                if (!deps->is_array()) return Fail(error, where + "\"dependencies\" is not an array"), false;
                for (auto& dep : *deps) {
                    if (!dep.is_string()) return Fail(error, where + "a dependency is not a bundle name"), false;
                    bundle.dependencies.push_back(dep.get<std::string>());
                }
            }
            auto assets = entry.find("assets");
            if (assets == entry.end() || !assets->is_array()) return Fail(error, where + "\"assets\" is not an array"), false;
            std::set<std::string> assetNames;
            for (auto& asset : *assets) {
                AssetSource source;
                if (!ReadAsset(asset, source, where, error)) return false;
                if (!assetNames.insert(source.name).second)
                    return Fail(error, where + "asset \"" + source.name + "\" is described twice"), false;
                bundle.assets.push_back(std::move(source));
            }
            bundles_.push_back(std::move(bundle));
        }
        return true;
    }

    bool ReadAsset(const json& entry, AssetSource& out, const std::string& where, std::string& error) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            entry["name"].get<std::string>().empty())
            return Fail(error, where + "an asset has no name"), false;
        out.name = entry["name"].get<std::string>();
        const std::string at = where + "asset \"" + out.name + "\": ";
        auto type = engine::AssetBundleFormat::TypeFromName(entry.value("type", ""));
        if (!type || *type == engine::BundleAssetType::Manifest)
            return Fail(error, at + "\"type\" is none of texture, sprite, audio, text, bytes, font, material, "
                                    "template, scene"), false;
        out.type = *type;
        for (auto& [key, value] : entry.items()) {
            if (key == "name" || key == "type" || key == "file") continue;
            if (!AllowedSettings(out.type).count(key))
                return Fail(error, at + "\"" + key + "\" is not a setting of a " + entry["type"].get<std::string>()), false;
            out.settings[key] = value;
        }
        auto file = entry.find("file");
        if (file == entry.end()) {
            if (out.type == engine::BundleAssetType::Sprite && out.settings.contains("texture")) return true;
            return Fail(error, at + "no \"file\""), false;
        }
        if (!file->is_string() || file->get<std::string>().empty()) return Fail(error, at + "\"file\" is not a path"), false;
        fs::path path = base_ / file->get<std::string>();
        auto bytes = ReadWholeFile(path);
        if (!bytes || !fs::is_regular_file(path)) return Fail(error, at + "cannot read \"" + path.string() + "\""), false;
        out.file = std::move(*bytes);
        out.extension = LowerExtension(path);
        if (engine::AssetBundleFormat::IsDescription(out.type)) {
            json description = json::parse(*out.file, nullptr, false);
            if (!description.is_object()) return Fail(error, at + "\"" + path.string() + "\" is not a JSON object"), false;
        }
        return true;
    }

    const BundleSource* Find(const std::string& bundleName) const {
        for (auto& bundle : bundles_)
            if (bundle.name == bundleName) return &bundle;
        return nullptr;
    }

    bool CheckReferences(const BundleSource& bundle, std::string& error) const {
        std::set<std::string> reachable;
        for (auto& asset : bundle.assets) reachable.insert(asset.name);
        for (auto& dep : manifest_->GetAllDependencies(bundle.name))
            for (auto& asset : Find(dep)->assets) reachable.insert(asset.name);
        for (auto& asset : bundle.assets) {
            const std::string at = "bundle \"" + bundle.name + "\": asset \"" + asset.name + "\": ";
            if (asset.type == engine::BundleAssetType::Sprite && asset.settings.contains("texture")) {
                const json& texture = asset.settings["texture"];
                bool found = texture.is_string() &&
                             std::any_of(bundle.assets.begin(), bundle.assets.end(), [&](const AssetSource& other) {
                                 return other.name == texture.get<std::string>() &&
                                        other.type == engine::BundleAssetType::Texture;
                             });
                if (!found) return Fail(error, at + "\"texture\" names no texture of this bundle"), false;
            }
            if (!engine::AssetBundleFormat::IsDescription(asset.type)) continue;
            for (auto& key : engine::AssetBundleFormat::AssetReferences(json::parse(*asset.file)))
                if (!reachable.count(key))
                    return Fail(error, at + "names asset \"" + key + "\", which is in neither the bundle nor its dependencies"),
                           false;
        }
        return true;
    }

    bool ReadBack(const std::string& bundleName, std::string& error) {
        std::string loadError;
        auto bundle = engine::AssetBundle::LoadFromMemory(built_[bundleName], &loadError);
        if (!bundle) return Fail(error, "bundle \"" + bundleName + "\" does not read back: " + loadError), false;
        std::vector<std::shared_ptr<engine::AssetBundle>> dependencies;
        for (auto& dep : manifest_->GetAllDependencies(bundleName)) dependencies.push_back(loaded_.at(dep));
        bundle->SetExternalResolver([dependencies](const std::string& key) -> std::shared_ptr<engine::Asset> {
            for (auto& dep : dependencies)
                if (dep->Contains(key)) return dep->LoadAsset(key);
            return nullptr;
        });
        for (auto& assetName : bundle->GetAllAssetNames())
            if (!bundle->LoadAsset(assetName))
                return Fail(error, "bundle \"" + bundleName + "\": asset \"" + assetName +
                                       "\" does not load (see the warning above)"),
                       false;
        loaded_[bundleName] = bundle;
        return true;
    }

    fs::path description_;
    fs::path base_;
    std::string folder_;
    std::string manifestName_;
    std::vector<BundleSource> bundles_;
    std::shared_ptr<engine::AssetBundleManifest> manifest_;
    std::map<std::string, std::string> built_;
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> loaded_;
};

} // namespace

std::optional<std::vector<BundleFile>> BuildBundleFolder(const std::string& descriptionPath, std::string& error) {
    return FolderBuild(descriptionPath).Run(error);
}

bool WriteBundleFiles(const std::string& outRoot, const std::vector<BundleFile>& files, std::string& error) {
    for (auto& file : files) {
        fs::path target = fs::path(outRoot) / file.path;
        if (auto existing = ReadWholeFile(target); existing && *existing == file.bytes) continue;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return error = "cannot create \"" + target.parent_path().string() + "\": " + ec.message(), false;
        fs::path temporary = target;
        temporary += ".tmp" + std::to_string(::getpid());
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
            out.close();
            if (!out) {
                fs::remove(temporary, ec);
                return error = "cannot write \"" + temporary.string() + "\"", false;
            }
        }
        fs::rename(temporary, target, ec);
        if (ec) {
            fs::remove(temporary, ec);
            return error = "cannot replace \"" + target.string() + "\"", false;
        }
    }
    return true;
}

} // namespace tools
