// PNG and JPEG files as a texture is made from them.
#include "engine/assets/ImageCodec.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto texture = engine::ImageCodec::Read("fuzz", data, size);
    if (texture) {
        auto& t = **texture;
        fuzz::Require(t.width > 0 && t.height > 0, "a decoded image has pixels");
        fuzz::Require(t.pixels.size() == size_t(t.width) * size_t(t.height) * 4, "a decoded image is width x height RGBA");
    }
    return 0;
}
