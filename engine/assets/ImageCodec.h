#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class TextureCopy { KeepReadable, DropCpuCopy };

// PNG and JPEG decoding into RGBA textures and PNG encoding out of them. Pixels are kept rows
// bottom to top, as Texture2D holds them; files store rows top to bottom, so both directions flip.
// An image larger than ContentLimits allows is refused before its pixels are allocated.
// Stateless and safe to call from any thread.
class ImageCodec {
public:
    // A new texture with the decoded pixels, or why the bytes do not give one.
    static Result<std::shared_ptr<Texture2D>> Read(const std::string& name, const uint8_t* data, size_t length);
    // The same, null when the bytes are not an image we read.
    static std::shared_ptr<Texture2D> Decode(const std::string& name, const uint8_t* data, size_t length);
    static std::shared_ptr<Texture2D> Decode(const std::string& name, const std::string& bytes);

    // Decodes into an existing texture, which takes the image's size and pixels; with DropCpuCopy
    // the texture is marked unreadable afterwards (it still draws; it can no longer be read back).
    // When the bytes do not decode the texture is left as it was (apart from the copy rule) and
    // the answer is false.
    [[nodiscard]] static bool LoadImage(Texture2D& texture, const uint8_t* data, size_t length, TextureCopy copy);
    [[nodiscard]] static bool LoadImage(Texture2D& texture, const std::vector<uint8_t>& bytes, TextureCopy copy) {
        return LoadImage(texture, bytes.data(), bytes.size(), copy);
    }

    // A w x h RGBA texture whose pixels are all zero (transparent black).
    static std::shared_ptr<Texture2D> Blank(int width, int height, const std::string& name = "");

    // The texture as a PNG file's bytes; empty for a texture without a CPU copy or with no pixels.
    static std::vector<uint8_t> EncodeToPNG(const Texture2D& texture);

    // Makes a texture "non-readable", as an upload to the GPU does: it draws as before, and its
    // pixels can no longer be read back (EncodeToPNG gives nothing). The renderer's copy is the
    // pixels themselves, so they stay.
    static void DropCpuCopy(Texture2D& texture);
};

} // namespace engine
