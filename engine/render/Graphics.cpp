/*
 * Copies pictures in memory, or runs a registered function over them when the material's shader
 * name has one. SetShaderPass fills the map of passes, and Blit looks there first, falling back to
 * a plain copy.
 */
#include "engine/render/Graphics.h"

#include <map>

namespace engine {
namespace {

// Built on first use, so passes can be registered from static initialisers in other files,
// whatever their order.
std::map<std::string, Graphics::ShaderPass>& ShaderPasses() {
    static std::map<std::string, Graphics::ShaderPass> passes;
    return passes;
}

// Returns a copy, so a pass that replaces or removes its own registration while running stays
// alive until it returns.
Graphics::ShaderPass PassOf(const std::string& shader) {
    auto it = ShaderPasses().find(shader);
    return it == ShaderPasses().end() ? Graphics::ShaderPass{} : it->second;
}

void Copy(const Texture2D& source, Texture2D& destination) {
    if (&source == &destination) return;
    // Only size and pixels are taken over; the destination keeps its own wrapMode.
    destination.width = source.width;
    destination.height = source.height;
    destination.pixels = source.pixels;
}

} // namespace

RenderTarget::RenderTarget(int width, int height) {
    this->width = width > 0 ? width : 0;
    this->height = height > 0 ? height : 0;
    // Widened before multiplying so large sizes do not overflow an int; 2 by 3 gives 24 zero
    // bytes.
    pixels.assign(static_cast<size_t>(this->width) * static_cast<size_t>(this->height) * 4, 0);
}

void Graphics::Blit(const Texture2D& source, Texture2D& destination, const Material* material) {
    ShaderPass pass = material ? PassOf(material->shader) : ShaderPass{};
    if (!pass) return Copy(source, destination);
    // The pass may read the source while it writes: give it a destination of its own.
    Texture2D out;
    out.width = source.width;
    out.height = source.height;
    out.pixels.assign(source.pixels.size(), 0);
    pass(source, out, *material);
    Copy(out, destination);
}

void Graphics::SetShaderPass(const std::string& shader, ShaderPass pass) {
    if (pass)
        ShaderPasses()[shader] = std::move(pass);
    else
        ShaderPasses().erase(shader);
}

bool Graphics::HasShaderPass(const std::string& shader) { return static_cast<bool>(PassOf(shader)); }

} // namespace engine
