#include "engine/assets/ImageCodec.h"

#include "engine/assets/ImageReaders.h"

#include <cstring>

// Only the PNG writer comes from stb; files are read by libpng and libjpeg, which are made for
// input from anywhere.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace engine {
namespace {

Result<DecodedImage> DecodeBottomUp(const uint8_t* data, size_t length) {
    if (!data || length == 0) return Fail("the file is empty", ErrorKind::Invalid);
    // One copy serves the whole decode, so a Set on another thread cannot change the limits
    // halfway.
    const ContentLimits limits = ContentLimits::Get();
    if (LooksLikePng(data, length)) return ReadPng(data, length, limits);
    if (LooksLikeJpeg(data, length)) return ReadJpeg(data, length, limits);
    return Fail("not a PNG or JPEG image", ErrorKind::Invalid);
}

// stb may hand over the file in several pieces; `context` is the vector that EncodeToPNG passes
// in, and each piece goes at its end.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

Result<std::shared_ptr<Texture2D>> ImageCodec::Read(const std::string& name, const uint8_t* data, size_t length) {
    HUBKIT_TRY_ASSIGN(auto image, DecodeBottomUp(data, length));
    auto texture = std::make_shared<Texture2D>(name);
    texture->width = image.width;
    texture->height = image.height;
    texture->pixels = std::move(image.pixels);
    return texture;
}

// The reason for a failure is lost here; call Read to get it.
std::shared_ptr<Texture2D> ImageCodec::Decode(const std::string& name, const uint8_t* data, size_t length) {
    auto texture = Read(name, data, length);
    return texture ? std::move(*texture) : nullptr;
}

std::shared_ptr<Texture2D> ImageCodec::Decode(const std::string& name, const std::string& bytes) {
    return Decode(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool ImageCodec::LoadImage(Texture2D& texture, const uint8_t* data, size_t length, TextureCopy copy) {
    auto image = DecodeBottomUp(data, length);
    // The texture is touched only once decoding has succeeded, so a failure keeps its old size and
    // pixels.
    if (image) {
        texture.width = image->width;
        texture.height = image->height;
        texture.pixels = std::move(image->pixels);
        texture.readable = true;
    }
    // Runs after a failed decode too, so the old pixels are released even when the answer is
    // false.
    if (copy == TextureCopy::DropCpuCopy) DropCpuCopy(texture);
    return image.ok();
}

std::shared_ptr<Texture2D> ImageCodec::Blank(int width, int height, const std::string& name) {
    auto texture = std::make_shared<Texture2D>(name);
    texture->width = width;
    texture->height = height;
    // Widened before multiplying: 30000 x 30000 x 4 is 3.6 billion, more than an int holds.
    texture->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return texture;
}

std::vector<uint8_t> ImageCodec::EncodeToPNG(const Texture2D& texture) {
    std::vector<uint8_t> png;
    const size_t row = static_cast<size_t>(texture.width) * 4;
    // These tests must precede the pointer arithmetic below: a height of 0 would make `height - 1`
    // wrap, and a short pixel buffer would be read past its end.
    if (!texture.readable || texture.width <= 0 || texture.height <= 0 ||
        texture.pixels.size() < row * static_cast<size_t>(texture.height))
        return png;
    // The file wants the top row first; start at the last stored row and step backwards.
    const uint8_t* top = texture.pixels.data() + row * static_cast<size_t>(texture.height - 1);
    // The negative stride walks backwards: a 2 x 3 texture has rows of 8 bytes, so stb reads from
    // offsets 16, 8 and 0. On failure the partial output is discarded, leaving the empty answer.
    if (!stbi_write_png_to_func(AppendBytes, &png, texture.width, texture.height, 4, top, -static_cast<int>(row)))
        png.clear();
    return png;
}

void ImageCodec::DropCpuCopy(Texture2D& texture) {
    // On a device the pixels live on in the GPU's copy, which still draws; here the software
    // renderer is the GPU, so they stay as its copy, and what the app could read back (a PNG of
    // the texture) is refused from now on.
    texture.readable = false;
}

} // namespace engine
