#include "engine/assets/ImageCodec.h"

#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace engine {
namespace {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows bottom to top
};

// stb flips through a process-wide flag, so flipping here keeps decoding free of shared state.
bool DecodeBottomUp(const uint8_t* data, size_t length, DecodedImage& out) {
    if (!data || length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(length), &width, &height, &channels, 4);
    if (!pixels) return false;
    const size_t row = static_cast<size_t>(width) * 4;
    out.width = width;
    out.height = height;
    out.pixels.resize(row * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(out.pixels.data() + row * static_cast<size_t>(height - 1 - y), pixels + row * static_cast<size_t>(y), row);
    stbi_image_free(pixels);
    return true;
}

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

std::shared_ptr<Texture2D> ImageCodec::Decode(const std::string& name, const uint8_t* data, size_t length) {
    DecodedImage image;
    if (!DecodeBottomUp(data, length, image)) return nullptr;
    auto texture = std::make_shared<Texture2D>(name);
    texture->width = image.width;
    texture->height = image.height;
    texture->pixels = std::move(image.pixels);
    return texture;
}

std::shared_ptr<Texture2D> ImageCodec::Decode(const std::string& name, const std::string& bytes) {
    return Decode(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool ImageCodec::LoadImage(Texture2D& texture, const uint8_t* data, size_t length, TextureCopy copy) {
    DecodedImage image;
    bool decoded = DecodeBottomUp(data, length, image);
    if (decoded) {
        texture.width = image.width;
        texture.height = image.height;
        texture.pixels = std::move(image.pixels);
        texture.readable = true;
    }
    if (copy == TextureCopy::DropCpuCopy) DropCpuCopy(texture);
    return decoded;
}

std::shared_ptr<Texture2D> ImageCodec::Blank(int width, int height, const std::string& name) {
    auto texture = std::make_shared<Texture2D>(name);
    texture->width = width;
    texture->height = height;
    texture->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return texture;
}

std::vector<uint8_t> ImageCodec::EncodeToPNG(const Texture2D& texture) {
    std::vector<uint8_t> png;
    const size_t row = static_cast<size_t>(texture.width) * 4;
    if (!texture.readable || texture.width <= 0 || texture.height <= 0 ||
        texture.pixels.size() < row * static_cast<size_t>(texture.height))
        return png;
    // The file wants the top row first; start at the last stored row and step backwards.
    const uint8_t* top = texture.pixels.data() + row * static_cast<size_t>(texture.height - 1);
    if (!stbi_write_png_to_func(AppendBytes, &png, texture.width, texture.height, 4, top, -static_cast<int>(row)))
        png.clear();
    return png;
}

void ImageCodec::DropCpuCopy(Texture2D& texture) {
    std::vector<uint8_t>().swap(texture.pixels);
    texture.readable = false;
}

} // namespace engine
