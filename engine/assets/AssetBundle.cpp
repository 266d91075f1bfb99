/*
 * Opens a zip archive held in memory, checks its JSON index and turns the listed entries into
 * assets when they are first asked for. LoadFromMemory rejects a malformed index up front but
 * decodes no asset. LoadAsset then calls Make, which reads through ReadFile, and remembers the
 * asset or the failure in the entry. Materials, templates and scenes load the assets they name
 * while they are made, from this bundle first and otherwise through the external resolver. Unload
 * drops the entries and the archive, and can also empty assets that others still hold.
 */
#include "engine/assets/AssetBundle.h"

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/BoundedJson.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/Material.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SceneAsset.h"
#include "engine/base/Log.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace engine {

// Keeps the buffer and the zip handle together, because the handle points into the buffer for as
// long as it is open. The bytes must not be changed or replaced in that time, and a copy would
// leave two owners of one handle.
struct AssetBundle::Archive {
    ByteBuffer bytes;
    zip_t* zip = nullptr;  // reads `bytes` in place; owns its source

    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        // Runs before the members are destroyed, so the handle is gone before the bytes it reads.
        // Discarding closes it without writing anything.
        if (zip) zip_discard(zip);
    }
};

namespace {

// Keeps the dot and the letter case: "ui/icon.png" gives ".png" and "A.PNG" gives ".PNG". A dot in
// a folder name does not count, so "v1.2/readme" gives an empty string.
std::string ExtensionOf(const std::string& file) {
    auto slash = file.find_last_of('/');
    auto dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return file.substr(dot);
}

// Needs an array of exactly `count` numbers, and room for as many in `out`. On failure `out` may
// be partly written, so callers use it only after true.
bool ReadNumbers(const nlohmann::json& value, float* out, size_t count) {
    if (!value.is_array() || value.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!value[i].is_number()) return false;
        out[i] = value[i].get<float>();
        // A number past a float's range reads as infinite.
        if (!std::isfinite(out[i])) return false;
    }
    return true;
}

Error Invalid(std::string message) { return Fail(std::move(message), ErrorKind::Invalid); }

// A missing setting leaves the texture as it was decoded, while one with a wrong value is an error
// and fails the whole asset.
Status ApplyTextureSettings(Texture2D& texture, const nlohmann::json& info) {
    if (auto it = info.find("wrapMode"); it != info.end()) {
        // A value that is not a string becomes an empty one, which matches no mode and ends in the
        // same error.
        std::string mode = it->is_string() ? it->get<std::string>() : "";
        if (mode == "repeat")
            texture.wrapMode = TextureWrapMode::Repeat;
        else if (mode == "clamp")
            texture.wrapMode = TextureWrapMode::Clamp;
        else if (mode == "mirror")
            texture.wrapMode = TextureWrapMode::Mirror;
        else
            return Invalid("\"wrapMode\" is not \"repeat\", \"clamp\" or \"mirror\"");
    }
    if (auto it = info.find("readable"); it != info.end()) {
        if (!it->is_boolean()) return Invalid("\"readable\" is not a boolean");
        if (!it->get<bool>()) ImageCodec::DropCpuCopy(texture);
    }
    return {};
}

// What Unload(true) does to an asset that others may still hold.
void Empty(Asset& asset) {
    // The asset object itself must survive, since others share it, so its content is released in
    // place. Clearing alone would keep the capacity, hence the shrink_to_fit calls.
    if (auto* texture = dynamic_cast<Texture2D*>(&asset)) {
        texture->pixels.clear();
        texture->pixels.shrink_to_fit();
        texture->width = texture->height = 0;
    } else if (auto* sprite = dynamic_cast<Sprite*>(&asset)) {
        // Only lets go of the texture. The pixels are freed here only if the texture is also an
        // entry of the bundle and gets its own turn.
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
        // The resolver holds references to the assets the description named, so it has to go too
        // or they would stay alive with the template.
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
// Defaulted here, where Archive is a complete type and can be destroyed.
AssetBundle::~AssetBundle() = default;

Result<std::shared_ptr<AssetBundle>> AssetBundle::LoadFromMemory(std::string bytes) {
    return LoadFromMemory(ByteBuffer(std::move(bytes)));
}

// Gives back either a bundle whose index passed every check or an error; one bad entry refuses the
// whole bundle. The steps depend on each other: the archive is opened, the index is read from it,
// the entries are built, and then their declared sizes are added up.
Result<std::shared_ptr<AssetBundle>> AssetBundle::LoadFromMemory(ByteBuffer bytes) {
    auto archive = std::make_unique<Archive>();
    // The bytes must be in their final place before the source is made from their address. Later
    // only the pointer to the Archive moves, so that address stays good.
    archive->bytes = std::move(bytes);

    zip_error_t zipError;
    zip_error_init(&zipError);
    // The 0 tells libzip not to free the buffer, which belongs to the Archive.
    zip_source_t* source = zip_source_buffer_create(archive->bytes.data(), archive->bytes.size(), 0, &zipError);
    if (source) {
        archive->zip = zip_open_from_source(source, ZIP_RDONLY, &zipError);
        // An opened archive takes over the source; after a failed open it is still ours to free.
        if (!archive->zip) zip_source_free(source);
    }
    // Copied into a string first, because zip_error_fini may release the text it points to.
    std::string zipMessage = zip_error_strerror(&zipError);
    zip_error_fini(&zipError);
    if (!archive->zip) return Invalid("not a bundle archive (" + zipMessage + ")");

    auto bundle = std::make_shared<AssetBundle>();
    bundle->archive_ = std::move(archive);
    zip_t* zip = bundle->archive_->zip;

    // The index is read as an ordinary entry, so ReadFile's size limit and checksum test cover it
    // before any of it is parsed.
    Entry indexEntry;
    indexEntry.file = zip_name_locate(zip, AssetBundleFormat::kIndexEntry, 0);
    if (indexEntry.file < 0) return Invalid(std::string("the archive has no \"") + AssetBundleFormat::kIndexEntry + "\"");
    auto indexText = bundle->ReadFile(indexEntry);
    if (!indexText) return Invalid("the index cannot be read (" + indexText.message() + ")");
    const ContentLimits limits = ContentLimits::Get();
    auto parsed = ParseBoundedJson(*indexText, limits);
    if (!parsed) return Invalid("the index cannot be read (" + parsed.message() + ")");
    nlohmann::json index = std::move(*parsed);
    // Presence and type are tested before each get, which would throw on a value of another type.
    if (!index.is_object() || !index.contains("format") || !index["format"].is_string() ||
        index["format"].get<std::string>() != AssetBundleFormat::kFormatName)
        return Invalid("the index is not a bundle index");
    // The version must match exactly; older and newer ones are both refused. A missing version
    // shows as null in the message.
    if (!index.contains("version") || !index["version"].is_number_integer() ||
        index["version"].get<int>() != AssetBundleFormat::kVersion)
        return Invalid("the bundle has format version " + index.value("version", nlohmann::json()).dump() +
                    ", this build reads " + std::to_string(AssetBundleFormat::kVersion));
    // The name is optional, and one that is not a string is ignored rather than refused.
    if (auto name = index.find("name"); name != index.end() && name->is_string()) bundle->name = name->get<std::string>();
    auto assets = index.find("assets");
    if (assets == index.end() || !assets->is_array()) return Invalid("the index lists no \"assets\"");

    // What the listed files declare is what taking every asset may allocate, so the sum is held
    // to the bundle limit up front; each file is held to its declared size as it is read.
    std::set<int64_t> files{indexEntry.file};
    for (auto& info : *assets) {
        if (!info.is_object() || !info.contains("name") || !info["name"].is_string() || info["name"].get<std::string>().empty())
            return Invalid("an index entry has no name");
        const std::string assetName = info["name"].get<std::string>();
        auto typeName = info.find("type");
        auto type = typeName != info.end() && typeName->is_string()
                        ? AssetBundleFormat::TypeFromName(typeName->get<std::string>())
                        : std::nullopt;
        if (!type)
            return Invalid("asset \"" + assetName + "\" has an unknown type " + info.value("type", nlohmann::json()).dump());
        Entry entry;
        entry.type = type;
        if (auto file = info.find("file"); file != info.end()) {
            if (!file->is_string()) return Invalid("asset \"" + assetName + "\" names its file with a non-string");
            entry.file = zip_name_locate(zip, file->get<std::string>().c_str(), 0);
            if (entry.file < 0) return Invalid("asset \"" + assetName + "\" names the missing file " + file->dump());
        } else if (!(type == BundleAssetType::Sprite && info.contains("texture"))) {
            return Invalid("asset \"" + assetName + "\" has no file");
        }
        // A sprite that names a texture may have no file and then adds nothing to the sum. If it
        // has both, Make uses the texture and leaves the file unread.
        if (entry.file >= 0) files.insert(entry.file);
        // Copied because the parsed index ends with this function, while Make needs the entry's
        // settings later.
        entry.info = info;
        // emplace leaves an existing entry alone and reports it, so a repeated name is caught
        // instead of replacing the first.
        if (!bundle->entries_.emplace(assetName, std::move(entry)).second)
            return Invalid("asset \"" + assetName + "\" is listed twice");
    }
    // Each size is cut to one above the limit before it is added, so that huge claims cannot wrap
    // the sum back to a small number. With a limit of 100, a file claiming 2^63 bytes counts as
    // 101, which is still enough to refuse the bundle.
    uint64_t declared = 0;
    for (int64_t file : files) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A file without a declared size is passed over here; ReadFile refuses it when it is asked
        // for.
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(file), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            declared += std::min<uint64_t>(stat.size, limits.maxBundleBytes + 1);
    }
    if (declared > limits.maxBundleBytes)
        return Fail("the bundle's files declare " + std::to_string(declared) + " bytes, over the limit of " +
                        std::to_string(limits.maxBundleBytes),
                    ErrorKind::Refused);
    return bundle;
}

// Replaces an entry of the same name. The new one has no type and no file, so LoadAsset returns
// the given asset as it is and never calls Make.
void AssetBundle::Add(const std::string& assetName, std::shared_ptr<Asset> asset) {
    Entry entry;
    entry.asset = std::move(asset);
    entries_.insert_or_assign(assetName, std::move(entry));
}

bool AssetBundle::Contains(const std::string& assetName) const { return entries_.count(assetName) > 0; }

// Makes an asset on the first request and returns the same shared object afterwards. An unknown
// name gives null without a warning.
std::shared_ptr<Asset> AssetBundle::LoadAsset(const std::string& assetName) const {
    auto it = entries_.find(assetName);
    if (it == entries_.end()) return nullptr;
    Entry& entry = it->second;
    // Settles three cases at once: an asset already made, one that failed before and is null, and
    // one put in by Add. A broken file is therefore read and logged once, not on each request.
    if (entry.asset || entry.failed || !entry.type) return entry.asset;
    // Set only while Make runs further up the stack. A template that names itself, directly or
    // through another asset, comes back here and gets null instead of recursing without end.
    if (entry.making) {
        Log::Warning("asset bundle \"" + name + "\": asset \"" + assetName + "\" refers to itself");
        return nullptr;
    }
    // Entries are not added or removed while an asset is made (resolvers only look assets up),
    // so `entry` stays valid across the nested loads a description makes.
    entry.making = true;
    auto made = Make(assetName, entry);
    entry.making = false;
    entry.failed = !made;
    if (!made) {
        Log::Warning("asset bundle \"" + name + "\": asset \"" + assetName + "\" could not be loaded: " + made.message());
        return nullptr;
    }
    entry.asset = std::move(*made);
    return entry.asset;
}

// Returns the whole unpacked file, or an error if its length or checksum does not agree with the
// archive. The result has exactly the declared length, since the buffer never grows past it.
Result<std::string> AssetBundle::ReadFile(const Entry& entry) const {
    // The archive is absent after Unload, and a sprite that only names a texture has no file
    // index.
    if (!archive_ || entry.file < 0) return Fail("no file", ErrorKind::NotFound);
    zip_t* zip = archive_->zip;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A missing size is an error because both the buffer and the loop below are bounded by it.
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(entry.file), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return Invalid(zip_strerror(zip));
    const uint64_t limit = ContentLimits::Get().maxBundleBytes;
    // LoadFromMemory adds up the sizes only after it has read the index, so for the index this is
    // the check that applies.
    if (stat.size > limit)
        return Fail("the file declares " + std::to_string(stat.size) + " bytes, over the bundle limit of " +
                        std::to_string(limit),
                    ErrorKind::Refused);
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(entry.file), 0);
    if (!file) return Invalid(zip_strerror(zip));
    // The declared size is only a claim: memory grows with the bytes that really come out, from a
    // first guess that the stored bytes bound (a stored file is exactly as long as they are).
    const uint64_t stored = std::min<uint64_t>((stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0,
                                               archive_->bytes.size());
    const bool plain = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE;
    // For a packed file, four times its stored size plus 64 KB. With 10 KB stored and 1 GB
    // declared, the first buffer is 104 KB; with 20 KB declared it is 20 KB.
    const uint64_t guess = plain ? stored : stored * 4 + (64u << 10);
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(stat.size, guess)), '\0');
    uint64_t done = 0;
    zip_int64_t n = 0;
    while (done < stat.size) {
        // Doubles a full buffer, up to the declared size: 104 KB, 208 KB, then 300 KB for a file
        // of 300 KB. The 64 KB minimum matters when the first guess was 0, since a read into an
        // empty buffer returns 0 and would look like the end of the file.
        if (done == bytes.size())
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(stat.size, std::max<uint64_t>(done * 2, 64u << 10))));
        n = zip_fread(file, bytes.data() + done, bytes.size() - done);
        // Zero is the end of the data and a negative value an error; `n` keeps the difference for
        // the message below.
        if (n <= 0) break;
        done += static_cast<zip_uint64_t>(n);
    }
    // The checksum is tested as the last byte is read, so a damaged file fails here.
    char extra;
    // The extra read must find nothing, so a file longer than it declares fails as well. An empty
    // file skips the loop and is tested by this read alone.
    bool complete = done == stat.size && zip_fread(file, &extra, 1) == 0;
    // Built before zip_fclose, because the error text belongs to the open file.
    std::string error = complete ? ""
                        : n == 0 && done < stat.size ? "the file holds fewer bytes than it declares"
                                                     : zip_file_strerror(file);
    zip_fclose(file);
    if (!complete) return Invalid(std::move(error));
    return bytes;
}

// Builds the asset for one index entry and leaves storing it to LoadAsset. It can call LoadAsset
// again for a texture or for the references of a description.
Result<std::shared_ptr<Asset>> AssetBundle::Make(const std::string& assetName, Entry& entry) const {
    const nlohmann::json& info = entry.info;
    // Empty when the entry has no file. LoadFromMemory has already refused a "file" that is not a
    // string, on which this call would throw.
    const std::string extension = ExtensionOf(info.value("file", ""));
    auto readJson = [&]() -> Result<nlohmann::json> {
        HUBKIT_TRY_ASSIGN(auto bytes, ReadFile(entry));
        return ParseBoundedJson(bytes, ContentLimits::Get());
    };

    switch (*entry.type) {
    case BundleAssetType::Texture:
    case BundleAssetType::Sprite: {
        std::shared_ptr<Texture2D> texture;
        if (*entry.type == BundleAssetType::Sprite && info.contains("texture")) {
            std::string textureName = info["texture"].is_string() ? info["texture"].get<std::string>() : "";
            // Goes through LoadAsset, so sprites that name the same texture share one decoded
            // copy. The external resolver is not asked here: the texture must be in this bundle.
            texture = LoadAsset<Texture2D>(textureName);
            if (!texture) return Invalid("its texture " + info["texture"].dump() + " is not a texture of this bundle");
        } else {
            HUBKIT_TRY_ASSIGN(auto bytes, ReadFile(entry));
            // Tested before decoding, which is chosen by the extension. The comparison is exact,
            // so ".PNG" is refused.
            if (extension != ".png" && extension != ".jpg" && extension != ".jpeg")
                return Invalid("the file is not a PNG or JPEG image");
            HUBKIT_TRY_ASSIGN(auto decoded, Resources::Decode(assetName, extension, std::move(bytes)));
            texture = std::dynamic_pointer_cast<Texture2D>(decoded);
            if (!texture) return Invalid("the file is not a PNG or JPEG image");
            // Applies to an image decoded for this entry. A sprite that names a texture takes it
            // with the settings of the texture's own entry.
            HUBKIT_TRY(ApplyTextureSettings(*texture, info));
        }
        if (*entry.type == BundleAssetType::Texture) return std::shared_ptr<Asset>(texture);
        auto sprite = std::make_shared<Sprite>(assetName);
        sprite->texture = texture;
        // The default is the whole image, for example 0, 0, 64, 32 for a texture of 64 by 32; a
        // "rect" in the index replaces it.
        sprite->rect = {0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
        float values[4];
        if (auto it = info.find("rect"); it != info.end()) {
            if (!ReadNumbers(*it, values, 4)) return Invalid("\"rect\" is not [x, y, width, height]");
            sprite->rect = {values[0], values[1], values[2], values[3]};
        }
        if (auto it = info.find("pivot"); it != info.end()) {
            if (!ReadNumbers(*it, values, 2)) return Invalid("\"pivot\" is not [x, y]");
            sprite->pivot = {values[0], values[1]};
        }
        if (auto it = info.find("pixelsPerUnit"); it != info.end()) {
            // Zero and negative numbers fail the comparison. A number such as 1e39 passes it but
            // is infinite as a float, so it needs the second test.
            if (!it->is_number() || !(it->get<float>() > 0) || !std::isfinite(it->get<float>()))
                return Invalid("\"pixelsPerUnit\" is not a positive number");
            sprite->pixelsPerUnit = it->get<float>();
        }
        return std::shared_ptr<Asset>(sprite);
    }
    case BundleAssetType::Audio: {
        HUBKIT_TRY_ASSIGN(auto bytes, ReadFile(entry));
        if (extension != ".wav" && extension != ".ogg") return Invalid("the file is not a sound this build decodes");
        HUBKIT_TRY_ASSIGN(auto decoded, Resources::Decode(assetName, extension, std::move(bytes)));
        auto clip = std::dynamic_pointer_cast<AudioClip>(decoded);
        if (!clip) return Invalid("the file is not a sound this build decodes");
        return std::shared_ptr<Asset>(clip);
    }
    // Both types give a TextAsset with the file's bytes unchanged; no encoding is checked or
    // converted.
    case BundleAssetType::Text:
    case BundleAssetType::Bytes: {
        auto bytes = ReadFile(entry);
        if (!bytes) return bytes.error();
        auto text = std::make_shared<TextAsset>(assetName);
        text->bytes = std::move(*bytes);
        return std::shared_ptr<Asset>(text);
    }
    case BundleAssetType::Font: {
        HUBKIT_TRY_ASSIGN(auto bytes, ReadFile(entry));
        auto font = std::make_shared<Font>(assetName);
        font->data = std::move(bytes);
        return std::shared_ptr<Asset>(font);
    }
    case BundleAssetType::Material: {
        HUBKIT_TRY_ASSIGN(auto description, readJson());
        // The assets the description names are loaded before the material is built, so the
        // resolver passed in only looks up finished ones.
        HUBKIT_TRY_ASSIGN(auto material, Material::FromDescription(assetName, description, ResolveReferences(description, assetName)));
        return std::shared_ptr<Asset>(std::move(material));
    }
    case BundleAssetType::Template:
    case BundleAssetType::Scene: {
        auto description = readJson();
        if (!description) return description.error();
        if (!description->is_object()) return Invalid("the description is not a JSON object");
        if (*entry.type == BundleAssetType::Template) {
            auto objectTemplate = std::make_shared<ObjectTemplate>(assetName);
            // The resolver must be made first, because the next line moves the description away.
            // The scene below keeps the same order.
            objectTemplate->resolver = ResolveReferences(*description, assetName);
            objectTemplate->description = std::move(*description);
            return std::shared_ptr<Asset>(objectTemplate);
        }
        auto scene = std::make_shared<SceneAsset>(assetName);
        scene->resolver = ResolveReferences(*description, assetName);
        scene->description = std::move(*description);
        return std::shared_ptr<Asset>(scene);
    }
    case BundleAssetType::Manifest: {
        HUBKIT_TRY_ASSIGN(auto description, readJson());
        HUBKIT_TRY_ASSIGN(auto manifest, AssetBundleManifest::FromJson(assetName, description));
        return std::shared_ptr<Asset>(std::move(manifest));
    }
    }
    return Invalid("the type is not one this build reads");
}

// An entry of this bundle hides an external asset of the same key, even when it fails to load:
// Contains is still true, so external_ is not tried. With no external resolver set, an unknown key
// gives null.
std::shared_ptr<Asset> AssetBundle::Find(const std::string& key, const std::string& wantedBy) const {
    std::shared_ptr<Asset> found = Contains(key) ? LoadAsset(key) : external_ ? external_(key) : nullptr;
    if (!found)
        Log::Warning("asset bundle \"" + name + "\": \"" + wantedBy + "\" names asset \"" + key +
                     "\", which is in neither this bundle nor a loaded dependency");
    return found;
}

// Loads the named assets now, not when the resolver is called. A reference that cannot be found is
// logged by Find and left out, so the owner can still load and gets null for that key.
AssetBundle::Resolver AssetBundle::ResolveReferences(const nlohmann::json& description, const std::string& owner) const {
    auto found = std::make_shared<std::map<std::string, std::shared_ptr<Asset>>>();
    for (auto& key : AssetBundleFormat::AssetReferences(description))
        if (auto asset = Find(key, owner)) found->emplace(key, std::move(asset));
    // Holds the map and not the bundle, so it still works after the bundle is unloaded or
    // destroyed. In return it keeps the assets alive as long as any copy of it exists.
    return [found](const std::string& key) -> std::shared_ptr<Asset> {
        auto it = found->find(key);
        return it == found->end() ? nullptr : it->second;
    };
}

// Lists the names without loading anything, so an asset that turns out to be broken is named too.
std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (auto& [assetName, entry] : entries_) names.push_back(assetName);
    return names;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
    std::vector<std::string> names;
    // An entry from the index is known by its type before it is loaded. A scene put in by Add has
    // no type and is recognised by its object instead.
    for (auto& [assetName, entry] : entries_)
        if (entry.type == BundleAssetType::Scene || dynamic_cast<const SceneAsset*>(entry.asset.get()))
            names.push_back(assetName);
    return names;
}

// Empty both for an unknown name and for an asset put in by Add; Contains tells the two apart.
std::optional<BundleAssetType> AssetBundle::TypeOf(const std::string& assetName) const {
    auto it = entries_.find(assetName);
    return it == entries_.end() ? std::nullopt : it->second.type;
}

// Without the flag only the bundle's own references go, and assets held elsewhere stay whole. With
// it, those already made are emptied for every holder. Afterwards LoadAsset finds no entries and
// returns null.
void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    // The entries go first, so an asset emptied here cannot be taken again halfway.
    auto entries = std::move(entries_);
    // A moved-from container may still hold something, so it is cleared explicitly.
    entries_.clear();
    archive_.reset();
    external_ = nullptr;
    unloaded_ = true;
    if (unloadAllLoadedObjects)
        for (auto& [assetName, entry] : entries)
            if (entry.asset) Empty(*entry.asset);
}

} // namespace engine
