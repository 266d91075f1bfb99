/*
 * Turns a JSON description of a folder of asset bundles into the bytes of each bundle plus one
 * manifest bundle, and writes such files to disk. BuildBundleFolder runs a FolderBuild, which
 * reads and checks the description with its source files, derives the manifest from the direct
 * dependencies, packs the bundles and loads them again as a test. It returns everything in memory,
 * so a failed build leaves the output folder untouched. WriteBundleFiles is a separate step that
 * replaces only the files whose bytes differ.
 */
#include "tools/BundleBuilder.h"

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AssetBundleWriter.h"
#include "engine/platform/ByteBuffer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace tools {
namespace {

struct AssetSource {
    std::string name;
    engine::BundleAssetType type;
    // The bytes of the source file, not its path. Empty only for a sprite that has a "texture"
    // setting and no "file".
    std::optional<std::string> file;
    std::string extension;
    json settings = json::object();
};

struct BundleSource {
    std::string name;
    std::vector<std::string> dependencies;
    std::vector<AssetSource> assets;
};

// The lambda takes unsigned char because std::isupper is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
bool HasCapitals(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isupper(c); });
}

// The dot is kept: "Hero.PNG" gives ".png", and a file without an extension gives an empty string.
std::string LowerExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension;
}

using engine::ErrorKind;
using engine::Status;

engine::Error Invalid(std::string message) { return engine::Fail(std::move(message), ErrorKind::Invalid); }

// The JSON object `text` holds; one that does not parse says where it stops.
engine::Result<json> ParseObject(const std::string& text) {
    try {
        json value = json::parse(text);
        if (value.is_object()) return value;
        // The message has no subject because callers may put one in front, as ReadAsset does with
        // the quoted path.
        return Invalid("is not a JSON object");
    } catch (const json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 2, column 5: ..." without its id.
        std::string what = error.what();
        return Invalid("is not a JSON object: " + what.substr(what.find("] ") == std::string::npos ? 0 : what.find("] ") + 2));
    }
}

// A stream copy of a file that opens but then fails to read ends early without a word, so an
// unreadable file would be taken for an empty one; the whole-file reader reports it.
engine::Result<std::string> ReadWholeFile(const fs::path& path) {
    HUBKIT_TRY_ASSIGN(auto bytes, engine::ByteBuffer::ReadFile(path.string()));
    return std::string(bytes.view());
}

// The settings each type accepts beside "name", "type" and "file"; a misspelt one is an error
// rather than a setting silently ignored.
const std::set<std::string>& AllowedSettings(engine::BundleAssetType type) {
    // The sets are static so that the returned reference outlives the call. A type that gets the
    // empty set accepts no extra key at all.
    static const std::set<std::string> none;
    static const std::set<std::string> texture{"wrapMode", "readable"};
    static const std::set<std::string> sprite{"texture", "rect", "pivot", "pixelsPerUnit", "wrapMode", "readable"};
    if (type == engine::BundleAssetType::Texture) return texture;
    if (type == engine::BundleAssetType::Sprite) return sprite;
    return none;
}

// The folder is later joined to the output root, where a leading slash would replace the root and
// a ".." part would climb out of it. Whole parts are compared, so "ui/../x" fails while "ui..x"
// passes. Empty means the root itself.
bool ValidFolder(const std::string& folder) {
    if (folder.empty()) return true;
    if (folder.front() == '/' || folder.back() == '/' || folder.find("//") != std::string::npos) return false;
    for (auto& part : fs::path(folder))
        if (part == "..") return false;
    return true;
}

// One build of one description. The members fill up as Run proceeds and are not cleared, so an
// object serves a single Run.
class FolderBuild {
public:
    // base_ is computed from description_, which works because description_ is declared first and
    // so initialised first.
    explicit FolderBuild(fs::path description) : description_(std::move(description)), base_(description_.parent_path()) {}

    engine::Result<std::vector<BundleFile>> Run() {
        HUBKIT_TRY(ReadDescription());
        std::map<std::string, std::vector<std::string>> direct;
        // The manifest is made from the whole map before any bundle is packed, because
        // CheckReferences asks it for dependencies.
        for (auto& bundle : bundles_) direct[bundle.name] = bundle.dependencies;
        HUBKIT_TRY_ASSIGN(auto manifest, engine::AssetBundleManifest::FromDirectDependencies(manifestName_, direct));
        manifest_ = std::move(manifest);

        std::vector<BundleFile> files;
        for (auto& bundle : bundles_) {
            HUBKIT_TRY(CheckReferences(bundle));
            engine::AssetBundleWriter writer(bundle.name);
            for (auto& asset : bundle.assets) writer.Add(asset.name, asset.type, asset.file, asset.extension, asset.settings);
            auto bytes = writer.Write();
            if (!bytes) return engine::Fail("bundle \"" + bundle.name + "\": " + bytes.message(), bytes.kind());
            // ReadBack needs these bytes later, so a copy is kept here before the next line moves
            // them into the result.
            built_[bundle.name] = *bytes;
            files.push_back({InFolder(bundle.name), std::move(*bytes)});
        }
        // Read back after all are made, dependencies first, so descriptions resolve as they
        // will at run time.
        for (auto& bundle : bundles_)
            HUBKIT_TRY(ReadBack(bundle.name));

        // The manifest bundle goes last in the list. WriteBundleFiles works in that order and
        // stops at the first failure, so a new manifest never lands before the bundles it
        // describes.
        engine::AssetBundleWriter writer(manifestName_);
        writer.Add(engine::AssetBundleFormat::kManifestAssetName, engine::BundleAssetType::Manifest,
                   manifest_->ToJson().dump(1), ".json");
        auto bytes = writer.Write();
        if (!bytes) return engine::Fail("the manifest bundle: " + bytes.message(), bytes.kind());
        files.push_back({InFolder(manifestName_), std::move(*bytes)});
        return files;
    }

private:
    std::string InFolder(const std::string& name) const { return folder_.empty() ? name : folder_ + "/" + name; }

    Status ReadDescription() {
        auto text = ReadWholeFile(description_);
        if (!text) return engine::Fail("cannot be read: " + text.message(), text.kind());
        HUBKIT_TRY_ASSIGN(auto parsed, ParseObject(*text));
        json root = std::move(parsed);

        if (auto folder = root.find("folder"); folder != root.end()) {
            if (!folder->is_string()) return Invalid("\"folder\" is not a string");
            folder_ = folder->get<std::string>();
        }
        if (!ValidFolder(folder_))
            return Invalid("\"folder\" must be a relative path without \"..\", empty parts or slashes at its ends");
        if (HasCapitals(folder_))
            return Invalid("\"folder\" has capitals; bundle paths are looked up lower-cased");
        // The manifest bundle is named after the last part of the folder: "dlc/ui" gives "ui",
        // which InFolder places at "dlc/ui/ui".
        manifestName_ = folder_.empty() ? "StreamingAssets" : fs::path(folder_).filename().string();

        auto bundles = root.find("bundles");
        if (bundles == root.end() || !bundles->is_array()) return Invalid("\"bundles\" is not an array");
        std::set<std::string> names;
        for (auto& entry : *bundles) {
            BundleSource bundle;
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
                entry["name"].get<std::string>().empty())
                return Invalid("a bundle has no name");
            bundle.name = entry["name"].get<std::string>();
            const std::string where = "bundle \"" + bundle.name + "\": ";
            if (bundle.name.find('/') != std::string::npos || bundle.name == "." || bundle.name == "..")
                return Invalid(where + "a bundle name is a file name, without \"/\"");
            if (HasCapitals(bundle.name))
                return Invalid(where + "the name has capitals; bundle paths are looked up lower-cased");
            // Both would get the same path from InFolder, and the manifest, written last, would
            // replace the bundle.
            if (bundle.name == manifestName_)
                return Invalid(where + "the name is the folder's manifest bundle's");
            if (!names.insert(bundle.name).second) return Invalid(where + "described twice");
            if (auto deps = entry.find("dependencies"); deps != entry.end()) {
                if (!deps->is_array()) return Invalid(where + "\"dependencies\" is not an array");
                for (auto& dep : *deps) {
                    if (!dep.is_string()) return Invalid(where + "a dependency is not a bundle name");
                    bundle.dependencies.push_back(dep.get<std::string>());
                }
            }
            auto assets = entry.find("assets");
            if (assets == entry.end() || !assets->is_array()) return Invalid(where + "\"assets\" is not an array");
            // Asset names need to be unique only within a bundle; the set starts afresh for each
            // one.
            std::set<std::string> assetNames;
            for (auto& asset : *assets) {
                AssetSource source;
                if (auto read = ReadAsset(asset, source, where); !read) return read;
                if (!assetNames.insert(source.name).second)
                    return Invalid(where + "asset \"" + source.name + "\" is described twice");
                bundle.assets.push_back(std::move(source));
            }
            bundles_.push_back(std::move(bundle));
        }
        return {};
    }

    // Fills `out` from one entry and loads its source file. On failure `out` may be half filled,
    // which does no harm because the caller drops it and ends the build.
    Status ReadAsset(const json& entry, AssetSource& out, const std::string& where) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            entry["name"].get<std::string>().empty())
            return Invalid(where + "an asset has no name");
        out.name = entry["name"].get<std::string>();
        const std::string at = where + "asset \"" + out.name + "\": ";
        auto type = engine::AssetBundleFormat::TypeFromName(entry.value("type", ""));
        // A manifest cannot be described as an asset, since Run generates the only one itself.
        if (!type || *type == engine::BundleAssetType::Manifest)
            return Invalid(at + "\"type\" is none of texture, sprite, audio, text, bytes, font, material, "
                                "template, scene");
        out.type = *type;
        for (auto& [key, value] : entry.items()) {
            if (key == "name" || key == "type" || key == "file") continue;
            // Only the key is tested here; the value is stored as it stands. CheckReferences later
            // looks at the value of "texture".
            if (!AllowedSettings(out.type).count(key))
                return Invalid(at + "\"" + key + "\" is not a setting of a " + entry["type"].get<std::string>());
            out.settings[key] = value;
        }
        auto file = entry.find("file");
        if (file == entry.end()) {
            // Such a sprite uses a texture asset of its own bundle, so it needs no file. Whether
            // that texture exists is checked in CheckReferences, once all assets are known.
            if (out.type == engine::BundleAssetType::Sprite && out.settings.contains("texture")) return {};
            return Invalid(at + "no \"file\"");
        }
        if (!file->is_string() || file->get<std::string>().empty()) return Invalid(at + "\"file\" is not a path");
        // A relative path starts from the description's folder; joining an absolute path replaces
        // base_ altogether.
        fs::path path = base_ / file->get<std::string>();
        auto bytes = ReadWholeFile(path);
        if (!bytes) return engine::Fail(at + bytes.message(), bytes.kind());
        out.file = std::move(*bytes);
        out.extension = LowerExtension(path);
        if (engine::AssetBundleFormat::IsDescription(out.type)) {
            // The parsed value is dropped and the text kept. Parsing it here gives an error that
            // names the file, and lets CheckReferences parse the same text again without catching
            // exceptions.
            if (auto description = ParseObject(*out.file); !description)
                return Invalid(at + "\"" + path.string() + "\" " + description.message());
        }
        return {};
    }

    // The pointer leads into bundles_, so it holds only while that vector does not grow; nothing
    // is added after ReadDescription.
    const BundleSource* Find(const std::string& bundleName) const {
        for (auto& bundle : bundles_)
            if (bundle.name == bundleName) return &bundle;
        return nullptr;
    }

    // Checks names against two scopes. With "menu" depending on "shared", a scene in "menu" may
    // name an asset of "shared", but a sprite in "menu" must find its texture in "menu" itself.
    Status CheckReferences(const BundleSource& bundle) const {
        std::set<std::string> reachable;
        for (auto& asset : bundle.assets) reachable.insert(asset.name);
        for (auto& dep : manifest_->GetAllDependencies(bundle.name))
            for (auto& asset : Find(dep)->assets) reachable.insert(asset.name);
        for (auto& asset : bundle.assets) {
            const std::string at = "bundle \"" + bundle.name + "\": asset \"" + asset.name + "\": ";
            if (asset.type == engine::BundleAssetType::Sprite && asset.settings.contains("texture")) {
                const json& texture = asset.settings["texture"];
                // is_string comes first because get<std::string> throws on any other JSON type;
                // the && then skips the search.
                bool found = texture.is_string() &&
                             std::any_of(bundle.assets.begin(), bundle.assets.end(), [&](const AssetSource& other) {
                                 return other.name == texture.get<std::string>() &&
                                        other.type == engine::BundleAssetType::Texture;
                             });
                if (!found) return Invalid(at + "\"texture\" names no texture of this bundle");
            }
            if (!engine::AssetBundleFormat::IsDescription(asset.type)) continue;
            for (auto& key : engine::AssetBundleFormat::AssetReferences(json::parse(*asset.file)))
                if (!reachable.count(key))
                    return Invalid(at + "names asset \"" + key + "\", which is in neither the bundle nor its dependencies");
        }
        return {};
    }

    // Loads a bundle from its packed bytes and then every asset in it, so data that opens but
    // cannot be decoded fails the build instead of the program that uses it.
    Status ReadBack(const std::string& bundleName) {
        auto read = engine::AssetBundle::LoadFromMemory(built_[bundleName]);
        if (!read) return Invalid("bundle \"" + bundleName + "\" does not read back: " + read.message());
        std::shared_ptr<engine::AssetBundle> bundle = std::move(*read);
        std::vector<std::shared_ptr<engine::AssetBundle>> dependencies;
        for (auto& dep : manifest_->GetAllDependencies(bundleName)) dependencies.push_back(loaded_.at(dep));
        // The list is captured by value because the bundle lives on in loaded_ after this
        // function's local is gone. The first dependency that contains the key answers, so their
        // order decides between equal names.
        bundle->SetExternalResolver([dependencies](const std::string& key) -> std::shared_ptr<engine::Asset> {
            for (auto& dep : dependencies)
                if (dep->Contains(key)) return dep->LoadAsset(key);
            return nullptr;
        });
        for (auto& assetName : bundle->GetAllAssetNames())
            if (!bundle->LoadAsset(assetName))
                return Invalid("bundle \"" + bundleName + "\": asset \"" + assetName +
                               "\" does not load (see the warning above)");
        loaded_[bundleName] = bundle;
        return {};
    }

    fs::path description_;
    fs::path base_;
    std::string folder_;
    std::string manifestName_;
    std::vector<BundleSource> bundles_;
    std::shared_ptr<engine::AssetBundleManifest> manifest_;
    // Both maps are keyed by the bare bundle name, without the folder.
    std::map<std::string, std::string> built_;
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> loaded_;
};

} // namespace

engine::Result<std::vector<BundleFile>> BuildBundleFolder(const std::string& descriptionPath) {
    return FolderBuild(descriptionPath).Run();
}

// Writes in list order and returns at the first failure; files already replaced stay replaced.
Status WriteBundleFiles(const std::string& outRoot, const std::vector<BundleFile>& files) {
    for (auto& file : files) {
        fs::path target = fs::path(outRoot) / file.path;
        // An unchanged file is left alone and keeps its modification time. One that is missing or
        // cannot be read counts as different and is written.
        if (auto existing = engine::ByteBuffer::ReadFile(target.string()); existing && existing->view() == file.bytes)
            continue;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        // The error code is tested rather than the return value, because create_directories also
        // returns false when the folder already exists.
        if (ec)
            return engine::Fail("cannot create \"" + target.parent_path().string() + "\": " + ec.message(), ErrorKind::Io);
        // The temporary sits beside the target so that the rename stays within one file system.
        // The process id keeps two builders apart: "menu" in process 42 goes through "menu.tmp42".
        fs::path temporary = target;
        temporary += ".tmp" + std::to_string(::getpid());
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
            // Closing flushes the buffer, so a full disk may show only now. The destructor would
            // close too, but its failure could no longer be tested.
            out.close();
            if (!out) {
                fs::remove(temporary, ec);
                return engine::Fail("cannot write \"" + temporary.string() + "\"", ErrorKind::Io);
            }
        }
        // The target changes its content in this one step, so a reader finds the old file or the
        // complete new one, never a part.
        fs::rename(temporary, target, ec);
        if (ec) {
            fs::remove(temporary, ec);
            return engine::Fail("cannot replace \"" + target.string() + "\"", ErrorKind::Io);
        }
    }
    return {};
}

} // namespace tools
