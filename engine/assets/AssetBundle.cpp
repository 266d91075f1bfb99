#include "engine/assets/AssetBundle.h"

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/Material.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SceneAsset.h"
#include "engine/platform/Log.h"
#include "engine/scene/SceneReader.h"

#include <zip.h>

namespace engine {

struct AssetBundle::Archive {
    ByteBuffer bytes;
    zip_t* zip = nullptr;  // reads `bytes` in place; owns its source

    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

namespace {

std::string ExtensionOf(const std::string& file) {
    auto slash = file.find_last_of('/');
    auto dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return file.substr(dot);
}

bool ReadNumbers(const nlohmann::json& value, float* out, size_t count) {
    if (!value.is_array() || value.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!value[i].is_number()) return false;
        out[i] = value[i].get<float>();
    }
    return true;
}

bool ApplyTextureSettings(Texture2D& texture, const nlohmann::json& info, std::string& error) {
    if (auto it = info.find("wrapMode"); it != info.end()) {
        std::string mode = it->is_string() ? it->get<std::string>() : "";
        if (mode == "repeat")
            texture.wrapMode = TextureWrapMode::Repeat;
        else if (mode == "clamp")
            texture.wrapMode = TextureWrapMode::Clamp;
        else if (mode == "mirror")
            texture.wrapMode = TextureWrapMode::Mirror;
        else
            return error = "\"wrapMode\" is not \"repeat\", \"clamp\" or \"mirror\"", false;
    }
    if (auto it = info.find("readable"); it != info.end()) {
        if (!it->is_boolean()) return error = "\"readable\" is not a boolean", false;
        if (!it->get<bool>()) ImageCodec::DropCpuCopy(texture);
    }
    return true;
}

// What Unload(true) does to an asset that others may still hold.
void Empty(Asset& asset) {
    if (auto* texture = dynamic_cast<Texture2D*>(&asset)) {
        texture->pixels.clear();
        texture->pixels.shrink_to_fit();
        texture->width = texture->height = 0;
    } else if (auto* sprite = dynamic_cast<Sprite*>(&asset)) {
        sprite->texture.reset();
        sprite->rect = {};
    } else if (auto* text = dynamic_cast<TextAsset*>(&asset)) {
        text->bytes.clear();
        text->bytes.shrink_to_fit();
    } else if (auto* font = dynamic_cast<Font*>(&asset)) {
        font->data.clear();
        font->data.shrink_to_fit();
    } else if (auto* material = dynamic_cast<Material*>(&asset)) {
        material->Clear();
    } else if (auto* objectTemplate = dynamic_cast<ObjectTemplate*>(&asset)) {
        objectTemplate->description = nullptr;
        objectTemplate->resolver = nullptr;
    } else if (auto* scene = dynamic_cast<SceneAsset*>(&asset)) {
        scene->description = nullptr;
        scene->resolver = nullptr;
    } else if (auto* manifest = dynamic_cast<AssetBundleManifest*>(&asset)) {
        manifest->Clear();
    }
    // Audio clips stay whole: see the class comment.
}

} // namespace

AssetBundle::AssetBundle(std::string name) : Asset(std::move(name)) {}
AssetBundle::~AssetBundle() = default;

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(std::string bytes, std::string* error) {
    return LoadFromMemory(ByteBuffer(std::move(bytes)), error);
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(ByteBuffer bytes, std::string* error) {
    auto fail = [error](const std::string& message) -> std::shared_ptr<AssetBundle> {
        if (error) *error = message;
        return nullptr;
    };
    auto archive = std::make_unique<Archive>();
    archive->bytes = std::move(bytes);

    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source = zip_source_buffer_create(archive->bytes.data(), archive->bytes.size(), 0, &zipError);
    if (source) {
        archive->zip = zip_open_from_source(source, ZIP_RDONLY, &zipError);
        if (!archive->zip) zip_source_free(source);
    }
    std::string zipMessage = zip_error_strerror(&zipError);
    zip_error_fini(&zipError);
    if (!archive->zip) return fail("not a bundle archive (" + zipMessage + ")");

    auto bundle = std::make_shared<AssetBundle>();
    bundle->archive_ = std::move(archive);
    zip_t* zip = bundle->archive_->zip;

    Entry indexEntry;
    indexEntry.file = zip_name_locate(zip, AssetBundleFormat::kIndexEntry, 0);
    if (indexEntry.file < 0) return fail(std::string("the archive has no \"") + AssetBundleFormat::kIndexEntry + "\"");
    std::string readError;
    auto indexText = bundle->ReadFile(indexEntry, readError);
    if (!indexText) return fail("the index cannot be read (" + readError + ")");
    auto index = nlohmann::json::parse(*indexText, nullptr, false);
    if (!index.is_object() || index.value("format", "") != AssetBundleFormat::kFormatName)
        return fail("the index is not a bundle index");
    if (!index.contains("version") || !index["version"].is_number_integer() ||
        index["version"].get<int>() != AssetBundleFormat::kVersion)
        return fail("the bundle has format version " + index.value("version", nlohmann::json()).dump() +
                    ", this build reads " + std::to_string(AssetBundleFormat::kVersion));
    if (auto name = index.find("name"); name != index.end() && name->is_string()) bundle->name = name->get<std::string>();
    auto assets = index.find("assets");
    if (assets == index.end() || !assets->is_array()) return fail("the index lists no \"assets\"");

    for (auto& info : *assets) {
        if (!info.is_object() || !info.contains("name") || !info["name"].is_string() || info["name"].get<std::string>().empty())
            return fail("an index entry has no name");
        const std::string assetName = info["name"].get<std::string>();
        auto type = AssetBundleFormat::TypeFromName(info.value("type", ""));
        if (!type) return fail("asset \"" + assetName + "\" has an unknown type " + info.value("type", nlohmann::json()).dump());
        Entry entry;
        entry.type = type;
        if (auto file = info.find("file"); file != info.end()) {
            if (!file->is_string()) return fail("asset \"" + assetName + "\" names its file with a non-string");
            entry.file = zip_name_locate(zip, file->get<std::string>().c_str(), 0);
            if (entry.file < 0) return fail("asset \"" + assetName + "\" names the missing file " + file->dump());
        } else if (!(type == BundleAssetType::Sprite && info.contains("texture"))) {
            return fail("asset \"" + assetName + "\" has no file");
        }
        entry.info = info;
        if (!bundle->entries_.emplace(assetName, std::move(entry)).second)
            return fail("asset \"" + assetName + "\" is listed twice");
    }
    return bundle;
}

void AssetBundle::Add(const std::string& assetName, std::shared_ptr<Asset> asset) {
    Entry entry;
    entry.asset = std::move(asset);
    entries_.insert_or_assign(assetName, std::move(entry));
}

bool AssetBundle::Contains(const std::string& assetName) const { return entries_.count(assetName) > 0; }

std::shared_ptr<Asset> AssetBundle::LoadAsset(const std::string& assetName) const {
    auto it = entries_.find(assetName);
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    if (entry.asset || entry.failed || !entry.type) return entry.asset;
    if (entry.making) {
        Log::Warning("asset bundle \"" + name + "\": asset \"" + assetName + "\" refers to itself");
        return nullptr;
    }
    // Entries are not added or removed while an asset is made (resolvers only look assets up),
    // so `entry` stays valid across the nested loads a description makes.
    entry.making = true;
    entry.asset = Make(assetName, entry);
    entry.making = false;
    entry.failed = !entry.asset;
    return entry.asset;
}

std::optional<std::string> AssetBundle::ReadFile(const Entry& entry, std::string& error) const {
    if (!archive_ || entry.file < 0) return error = "no file", std::nullopt;
    zip_t* zip = archive_->zip;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(entry.file), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return error = zip_strerror(zip), std::nullopt;
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(entry.file), 0);
    if (!file) return error = zip_strerror(zip), std::nullopt;
    std::string bytes(stat.size, '\0');
    zip_uint64_t done = 0;
    while (done < stat.size) {
        zip_int64_t n = zip_fread(file, bytes.data() + done, stat.size - done);
        if (n <= 0) break;
        done += static_cast<zip_uint64_t>(n);
    }
    // The checksum is tested as the last byte is read, so a damaged file fails here.
    char extra;
    bool complete = done == stat.size && zip_fread(file, &extra, 1) == 0;
    if (!complete) error = zip_file_strerror(file);
    zip_fclose(file);
    if (!complete) return std::nullopt;
    return bytes;
}

std::shared_ptr<Asset> AssetBundle::Make(const std::string& assetName, Entry& entry) const {
    std::string error;
    std::shared_ptr<Asset> made;
    const nlohmann::json& info = entry.info;
    const std::string extension = ExtensionOf(info.value("file", ""));
    auto parse = [&](const std::string& bytes, nlohmann::json& out) {
        out = nlohmann::json::parse(bytes, nullptr, false);
        if (out.is_discarded()) error = "the file is not JSON";
        return !out.is_discarded();
    };

    switch (*entry.type) {
    case BundleAssetType::Texture:
    case BundleAssetType::Sprite: {
        std::shared_ptr<Texture2D> texture;
        if (*entry.type == BundleAssetType::Sprite && info.contains("texture")) {
            std::string textureName = info["texture"].is_string() ? info["texture"].get<std::string>() : "";
            texture = LoadAsset<Texture2D>(textureName);
            if (!texture) {
                error = "its texture " + info["texture"].dump() + " is not a texture of this bundle";
                break;
            }
        } else if (auto bytes = ReadFile(entry, error)) {
            texture = std::dynamic_pointer_cast<Texture2D>(Resources::FromBytes(assetName, extension, std::move(*bytes)));
            if (!texture) {
                error = "the file is not a PNG or JPEG image";
                break;
            }
            if (!ApplyTextureSettings(*texture, info, error)) break;
        } else {
            break;
        }
        if (*entry.type == BundleAssetType::Texture) {
            made = texture;
            break;
        }
        auto sprite = std::make_shared<Sprite>(assetName);
        sprite->texture = texture;
        sprite->rect = {0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
        float values[4];
        if (auto it = info.find("rect"); it != info.end()) {
            if (!ReadNumbers(*it, values, 4)) {
                error = "\"rect\" is not [x, y, width, height]";
                break;
            }
            sprite->rect = {values[0], values[1], values[2], values[3]};
        }
        if (auto it = info.find("pivot"); it != info.end()) {
            if (!ReadNumbers(*it, values, 2)) {
                error = "\"pivot\" is not [x, y]";
                break;
            }
            sprite->pivot = {values[0], values[1]};
        }
        if (auto it = info.find("pixelsPerUnit"); it != info.end()) {
            if (!it->is_number() || it->get<float>() <= 0) {
                error = "\"pixelsPerUnit\" is not a positive number";
                break;
            }
            sprite->pixelsPerUnit = it->get<float>();
        }
        made = sprite;
        break;
    }
    case BundleAssetType::Audio:
        if (auto bytes = ReadFile(entry, error)) {
            made = std::dynamic_pointer_cast<AudioClip>(Resources::FromBytes(assetName, extension, std::move(*bytes)));
            if (!made) error = "the file is not a sound this build decodes";
        }
        break;
    case BundleAssetType::Text:
    case BundleAssetType::Bytes:
        if (auto bytes = ReadFile(entry, error)) {
            auto text = std::make_shared<TextAsset>(assetName);
            text->bytes = std::move(*bytes);
            made = text;
        }
        break;
    case BundleAssetType::Font:
        if (auto bytes = ReadFile(entry, error)) {
            auto font = std::make_shared<Font>(assetName);
            font->data = std::move(*bytes);
            made = font;
        }
        break;
    case BundleAssetType::Material: {
        nlohmann::json description;
        if (auto bytes = ReadFile(entry, error); bytes && parse(*bytes, description))
            made = Material::FromDescription(assetName, description, ResolveReferences(description, assetName), error);
        break;
    }
    case BundleAssetType::Template:
    case BundleAssetType::Scene: {
        nlohmann::json description;
        auto bytes = ReadFile(entry, error);
        if (!bytes || !parse(*bytes, description)) break;
        if (!description.is_object()) {
            error = "the description is not a JSON object";
            break;
        }
        if (*entry.type == BundleAssetType::Template) {
            auto objectTemplate = std::make_shared<ObjectTemplate>(assetName);
            objectTemplate->resolver = ResolveReferences(description, assetName);
            objectTemplate->description = std::move(description);
            made = objectTemplate;
        } else {
            auto scene = std::make_shared<SceneAsset>(assetName);
            scene->resolver = ResolveReferences(description, assetName);
            scene->description = std::move(description);
            made = scene;
        }
        break;
    }
    case BundleAssetType::Manifest: {
        nlohmann::json description;
        if (auto bytes = ReadFile(entry, error); bytes && parse(*bytes, description))
            made = AssetBundleManifest::FromJson(assetName, description, error);
        break;
    }
    }
    if (!made)
        Log::Warning("asset bundle \"" + name + "\": asset \"" + assetName + "\" could not be loaded: " + error);
    return made;
}

std::shared_ptr<Asset> AssetBundle::Find(const std::string& key, const std::string& wantedBy) const {
    std::shared_ptr<Asset> found = Contains(key) ? LoadAsset(key) : external_ ? external_(key) : nullptr;
    if (!found)
        Log::Warning("asset bundle \"" + name + "\": \"" + wantedBy + "\" names asset \"" + key +
                     "\", which is in neither this bundle nor a loaded dependency");
    return found;
}

AssetBundle::Resolver AssetBundle::ResolveReferences(const nlohmann::json& description, const std::string& owner) const {
    auto found = std::make_shared<std::map<std::string, std::shared_ptr<Asset>>>();
    for (auto& key : AssetBundleFormat::AssetReferences(description))
        if (auto asset = Find(key, owner)) found->emplace(key, std::move(asset));
    return [found](const std::string& key) -> std::shared_ptr<Asset> {
        auto it = found->find(key);
        return it == found->end() ? nullptr : it->second;
    };
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (auto& [assetName, entry] : entries_) names.push_back(assetName);
    return names;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
    std::vector<std::string> names;
    for (auto& [assetName, entry] : entries_)
        if (entry.type == BundleAssetType::Scene || dynamic_cast<const SceneAsset*>(entry.asset.get()))
            names.push_back(assetName);
    return names;
}

std::optional<BundleAssetType> AssetBundle::TypeOf(const std::string& assetName) const {
    auto it = entries_.find(assetName);
    return it == entries_.end() ? std::nullopt : it->second.type;
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    // The entries go first, so an asset emptied here cannot be taken again halfway.
    auto entries = std::move(entries_);
    entries_.clear();
    archive_.reset();
    external_ = nullptr;
    unloaded_ = true;
    if (unloadAllLoadedObjects)
        for (auto& [assetName, entry] : entries)
            if (entry.asset) Empty(*entry.asset);
}

} // namespace engine
