/*
 * Finds assets by a path without extension below a root folder, decodes them by file extension and
 * shares them through one process-wide cache. Load tries the cache, then scans the folder, reads
 * the file, decodes it and stores the result; LoadAll calls Load for each name, so both hand out
 * the same objects. SetRoot has to come first, because with an empty root nothing is found. No
 * lock guards the shared state, so calls that use it must not overlap between threads.
 */
#include "engine/assets/Resources.h"

#include "engine/assets/AssetDecoders.h"
#include "engine/assets/BoundedJson.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/WavDecoder.h"
#include "engine/platform/ByteBuffer.h"
#include "engine/base/Log.h"
#include "engine/assets/SceneAsset.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace engine {
namespace {

struct ResourceState {
    std::string root;
    // Keyed by the path exactly as the caller wrote it. Each entry owns its asset, which therefore
    // stays loaded until it is unloaded or the root changes.
    std::map<std::string, std::shared_ptr<Asset>> cache;
};

ResourceState& State() {
    static ResourceState state;
    return state;
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

void Resources::SetRoot(std::string folder) {
    auto& s = State();
    s.root = std::move(folder);
    // Keys are relative to the root, so old entries would answer for files of the new one. Assets
    // that callers still hold stay alive.
    s.cache.clear();
}

const std::string& Resources::root() { return State().root; }

// The order of the cases decides who wins: a registered decoder cannot replace the image and WAV
// readers, but one registered for ".prefab" is used before the template branch. An unknown
// extension is no error; its bytes become a TextAsset.
Result<std::shared_ptr<Asset>> Resources::Decode(const std::string& name, const std::string& extension, std::string bytes) {
    // Turns a result holding a specific asset type into one holding the base type, passing an
    // error through unchanged.
    auto widen = [](auto made) -> Result<std::shared_ptr<Asset>> {
        if (!made) return made.error();
        return std::shared_ptr<Asset>(std::move(*made));
    };
    std::string ext = Lower(extension);
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg")
        return widen(ImageCodec::Read(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (ext == ".wav") return widen(WavDecoder::Read(name, bytes));
    if (const auto* decoder = AssetDecoders::Find(ext)) return (*decoder)(name, bytes);
    if (ext == ".prefab") {
        // An object template: its description, with assets named in it found in this store.
        auto description = ParseBoundedJson(bytes, ContentLimits::Get());
        if (!description) return Fail(name + ".prefab: " + description.message(), ErrorKind::Invalid);
        if (!description->is_object())
            return Fail(name + ".prefab: an object template is a JSON object", ErrorKind::Invalid);
        auto objectTemplate = std::make_shared<ObjectTemplate>(name);
        objectTemplate->description = std::move(*description);
        // Keys are looked up when the resolver is called, so a template decodes even if an asset
        // it names is absent, and uses the root set at that time.
        objectTemplate->resolver = [](const std::string& key) { return Resources::Load(key); };
        return std::shared_ptr<Asset>(std::move(objectTemplate));
    }
    auto text = std::make_shared<TextAsset>(name);
    text->bytes = std::move(bytes);
    return std::shared_ptr<Asset>(std::move(text));
}

// Bypasses the cache, so each call decodes anew, and the reason for a failure is lost.
std::shared_ptr<Asset> Resources::FromBytes(const std::string& name, const std::string& extension, std::string bytes) {
    auto asset = Decode(name, extension, std::move(bytes));
    return asset ? std::move(*asset) : nullptr;
}

std::shared_ptr<Asset> Resources::Load(const std::string& path) {
    auto& s = State();
    if (auto it = s.cache.find(path); it != s.cache.end()) return it->second;
    // Two dots are refused anywhere in the path, even inside a name such as "a..b".
    if (s.root.empty() || path.empty() || path.find("..") != std::string::npos) return nullptr;

    fs::path wanted = fs::path(s.root) / path;
    std::error_code ec;
    fs::path found;
    if (fs::is_directory(wanted.parent_path(), ec)) {
        for (auto& entry : fs::directory_iterator(wanted.parent_path(), ec)) {
            // The stem lacks only the last extension: "ui/logo" matches logo.png, while
            // logo.v2.png needs "ui/logo.v2". Directory order is unspecified, so stems should be
            // unique within a folder for a predictable match.
            if (entry.is_regular_file() && entry.path().stem() == wanted.filename()) {
                found = entry.path();
                break;
            }
        }
    }
    if (found.empty()) return nullptr;

    // A stream copy ends early without a word when a read fails, which would make an unreadable
    // file an empty text; the whole-file reader reports it.
    auto bytes = ByteBuffer::ReadFile(found.string());
    if (!bytes) {
        Log::Warning("resource \"" + path + "\" could not be read: " + bytes.message());
        return nullptr;
    }
    auto asset = Decode(wanted.filename().string(), found.extension().string(), std::string(bytes->view()));
    if (!asset) {
        Log::Warning("resource \"" + path + "\" could not be decoded: " + asset.message());
        return nullptr;
    }
    // Only successes are cached; a path that failed is looked up on disk again next time.
    s.cache[path] = *asset;
    return *asset;
}

std::vector<std::shared_ptr<Asset>> Resources::LoadAll(const std::string& path) {
    std::vector<std::shared_ptr<Asset>> found;
    const std::string& root = State().root;
    if (root.empty() || path.find("..") != std::string::npos) return found;
    std::string folderPath = path;
    while (!folderPath.empty() && folderPath.back() == '/') folderPath.pop_back();
    std::error_code ec;
    fs::path folder = folderPath.empty() ? fs::path(root) : fs::path(root) / folderPath;
    // A path that is not a folder is tried as a single asset, so "ui/logo" can give a list of one.
    if (!fs::is_directory(folder, ec)) {
        if (auto single = Load(folderPath)) found.push_back(std::move(single));
        return found;
    }
    std::vector<std::string> stems;
    for (auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) stems.push_back(entry.path().stem().string());
    // Sorting gives a stable order and puts equal stems side by side for std::unique: logo.png and
    // logo.txt lead to one Load, not the same asset twice.
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
    for (auto& stem : stems)
        if (auto asset = Load(folderPath.empty() ? stem : folderPath + "/" + stem)) found.push_back(std::move(asset));
    return found;
}

void Resources::UnloadAsset(const std::shared_ptr<Asset>& asset) {
    if (!asset) return;
    // Compares pointers, so the asset goes under every path that cached it. A later Load reads the
    // file again and returns a different object.
    std::erase_if(State().cache, [&](const auto& entry) { return entry.second == asset; });
}

void Resources::UnloadUnusedAssets() {
    auto& cache = State().cache;
    for (auto it = cache.begin(); it != cache.end();) {
        // A count of one means that only the cache holds the asset. The single pass runs in key
        // order, so an asset held only by a later entry stays until the next call.
        if (it->second.use_count() == 1)
            it = cache.erase(it);
        else
            ++it;
    }
}

} // namespace engine
