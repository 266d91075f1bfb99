#pragma once

#include "engine/assets/Asset.h"

#include <memory>

namespace engine {

enum class RenderTextureFormat { ARGB32, RGB565 };

// A texture something draws into (a video player, a camera): its pixels exist while it is
// created and are dropped by Release. Temporaries are counted, so a surface that is never handed
// back shows.
class RenderTexture : public Texture2D {
public:
    RenderTexture(int width, int height, int depth = 16, RenderTextureFormat format = RenderTextureFormat::ARGB32);

    int depth = 16;
    RenderTextureFormat format = RenderTextureFormat::ARGB32;

    bool IsCreated() const { return created_; }
    // Makes the pixel store (transparent black) at the current size.
    void Create();
    // Drops the pixel store; a later Create makes it again.
    void Release();
    // A new size; the content is cleared.
    void Resize(int newWidth, int newHeight);

    static std::shared_ptr<RenderTexture> GetTemporary(int width, int height, int depth = 16,
                                                       RenderTextureFormat format = RenderTextureFormat::ARGB32);
    // Releases a temporary; null or a second release does nothing.
    static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture);
    // Temporaries handed out and not released yet.
    static int TemporariesInUse();

private:
    bool created_ = false;
    bool temporary_ = false;
};

} // namespace engine
