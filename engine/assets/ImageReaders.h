#pragma once

#include "engine/assets/ContentLimits.h"
#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// Pixels decoded from an image file: RGBA8, rows bottom to top as Texture2D holds them.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Whether a file's leading bytes are those of a PNG / a JPEG file.
bool LooksLikePng(const uint8_t* data, size_t length);
bool LooksLikeJpeg(const uint8_t* data, size_t length);

// The decoders behind ImageCodec. Both refuse a declared size beyond the limits before they
// allocate the pixels, and turn every library error into an Invalid error.
Result<DecodedImage> ReadPng(const uint8_t* data, size_t length, const ContentLimits& limits);
Result<DecodedImage> ReadJpeg(const uint8_t* data, size_t length, const ContentLimits& limits);

} // namespace engine
