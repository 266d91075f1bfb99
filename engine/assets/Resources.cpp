#include "engine/assets/Resources.h"

#include "engine/assets/WavDecoder.h"
#include "engine/platform/Log.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace engine {
namespace {

struct ResourceState {
    std::string root;
    std::map<std::string, std::shared_ptr<Asset>> cache;
};

ResourceState& State() {
    static ResourceState state;
    return state;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::shared_ptr<Texture2D> DecodeImage(const std::string& name, const std::string& bytes) {
    int width = 0, height = 0, channels = 0;
    stbi_set_flip_vertically_on_load(1);
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) return nullptr;
    auto texture = std::make_shared<Texture2D>(name);
    texture->width = width;
    texture->height = height;
    texture->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return texture;
}

} // namespace

void Resources::SetRoot(std::string folder) {
    auto& s = State();
    s.root = std::move(folder);
    s.cache.clear();
}

const std::string& Resources::root() { return State().root; }

std::shared_ptr<Asset> Resources::FromBytes(const std::string& name, const std::string& extension, std::string bytes) {
    std::string ext = Lower(extension);
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return DecodeImage(name, bytes);
    if (ext == ".wav") return WavDecoder::Decode(name, bytes);
    auto text = std::make_shared<TextAsset>(name);
    text->bytes = std::move(bytes);
    return text;
}

std::shared_ptr<Asset> Resources::Load(const std::string& path) {
    auto& s = State();
    if (auto it = s.cache.find(path); it != s.cache.end()) return it->second;
    if (s.root.empty() || path.empty() || path.find("..") != std::string::npos) return nullptr;

    fs::path wanted = fs::path(s.root) / path;
    std::error_code ec;
    fs::path found;
    if (fs::is_directory(wanted.parent_path(), ec)) {
        for (auto& entry : fs::directory_iterator(wanted.parent_path(), ec)) {
            if (entry.is_regular_file() && entry.path().stem() == wanted.filename()) {
                found = entry.path();
                break;
            }
        }
    }
    if (found.empty()) return nullptr;

    std::ifstream in(found, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto asset = FromBytes(wanted.filename().string(), found.extension().string(), bytes.str());
    if (!asset) {
        Log::Warning("resource \"" + path + "\" could not be decoded");
        return nullptr;
    }
    s.cache[path] = asset;
    return asset;
}

void Resources::UnloadUnusedAssets() {
    auto& cache = State().cache;
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.use_count() == 1)
            it = cache.erase(it);
        else
            ++it;
    }
}

} // namespace engine
