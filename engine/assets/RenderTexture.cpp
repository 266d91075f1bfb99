/*
 * Backs a drawable texture with a zeroed buffer of four bytes per pixel, filled by Create and
 * freed by Release. Temporaries share one process-wide atomic count: GetTemporary creates and
 * counts a texture, and ReleaseTemporary clears its flag before lowering the count, so a repeated
 * call cannot count down twice.
 */
#include "engine/assets/RenderTexture.h"

#include <atomic>

namespace engine {
namespace {

std::atomic<int>& Temporaries() {
    static std::atomic<int> count{0};
    return count;
}

} // namespace

RenderTexture::RenderTexture(int w, int h, int depthBits, RenderTextureFormat textureFormat)
    : Texture2D("RenderTexture"), depth(depthBits), format(textureFormat) {
    width = w > 0 ? w : 1;
    height = h > 0 ? h : 1;
}

void RenderTexture::Create() {
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    created_ = true;
}

void RenderTexture::Release() {
    pixels.clear();
    // clear keeps the capacity, so this asks for the memory itself to be given back.
    pixels.shrink_to_fit();
    created_ = false;
}

void RenderTexture::Resize(int newWidth, int newHeight) {
    width = newWidth > 0 ? newWidth : 1;
    height = newHeight > 0 ? newHeight : 1;
    // A texture that is not created only records the size; its pixels wait for Create.
    if (created_) Create();
}

std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(int w, int h, int depthBits, RenderTextureFormat textureFormat) {
    auto texture = std::make_shared<RenderTexture>(w, h, depthBits, textureFormat);
    texture->Create();
    texture->temporary_ = true;
    ++Temporaries();
    return texture;
}

void RenderTexture::ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture) {
    if (!texture || !texture->temporary_) return;
    texture->temporary_ = false;
    texture->Release();
    --Temporaries();
}

int RenderTexture::TemporariesInUse() { return Temporaries().load(); }

} // namespace engine
