#pragma once

#include "engine/assets/Asset.h"
#include "engine/assets/Material.h"

#include <functional>
#include <string>

namespace engine {

// A picture a camera renders into, or an image pass writes: RGBA8 pixels held in memory. Not
// the video player's RenderTexture (engine/assets/RenderTexture.h): one name for two classes
// would break the one-definition rule.
class RenderTarget : public Texture2D {
public:
    RenderTarget() = default;
    // A cleared (transparent black) picture of that size.
    RenderTarget(int width, int height);
};

// Copies between pictures. A shader pass is the CPU form of a material's shader, registered by
// the shader's name: headless there is no GPU, so a renderer (or a test) registers the passes it
// can run, and a blit through a material whose shader has none copies the picture unchanged.
// Main thread only.
class Graphics {
public:
    using ShaderPass = std::function<void(const Texture2D& source, Texture2D& destination, const Material& material)>;

    // `destination` becomes `source`'s size. Without a material, a plain copy of the pixels;
    // with one, its shader's pass renders the source into the destination.
    static void Blit(const Texture2D& source, Texture2D& destination, const Material* material = nullptr);

    // Registers (or with an empty pass removes) the pass of a shader name.
    static void SetShaderPass(const std::string& shader, ShaderPass pass);
    static bool HasShaderPass(const std::string& shader);
};

} // namespace engine
