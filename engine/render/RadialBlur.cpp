/*
 * Blurs a picture towards a centre by averaging, for each pixel, eight samples on the line from it
 * to that centre. The material sets how far along the line the samples reach and where the centre
 * lies. A static initialiser registers the function with Graphics, so a Blit through a material
 * naming this shader runs it.
 */
#include "engine/render/RadialBlur.h"

#include "engine/assets/Asset.h"
#include "engine/assets/Material.h"
#include "engine/render/Graphics.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace engine {
namespace {

// Samples along the way from a pixel to the centre; the ends are the pixel and the furthest point.
constexpr int kSamples = 8;

// Needed before clamping, because std::clamp lets NaN through.
float Finite(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

} // namespace

void RadialBlur(const Texture2D& source, Texture2D& destination, const Material& material) {
    const int width = source.width, height = source.height;
    const size_t size = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4;
    destination.width = width;
    destination.height = height;
    destination.pixels.assign(size, 0);
    // A source with fewer bytes than its size calls for leaves the destination cleared.
    if (size == 0 || source.pixels.size() < size) return;
    // A factor of 5 gives 0.5, so samples stop halfway to the centre.
    const float reach = std::clamp(Finite(material.GetFloat("_BlurFactor"), 0) * 0.1f, 0.0f, 1.0f);
    if (reach <= 0) {
        std::copy_n(source.pixels.begin(), size, destination.pixels.begin());
        return;
    }
    const Material::Vector4 centre = material.GetVector("_BlurCenter");
    const float cx = std::clamp(Finite(centre[0], 0.5f), 0.0f, 1.0f) * static_cast<float>(width);
    const float cy = std::clamp(Finite(centre[1], 0.5f), 0.0f, 1.0f) * static_cast<float>(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            int sum[4] = {0, 0, 0, 0};
            for (int i = 0; i < kSamples; ++i) {
                // Runs from 0 to reach in seven equal steps. With reach 0.5 and cx 50, the pixel
                // at x 0 starts at 0.5 and its last sample lands on 25.25, column 25.
                const float t = reach * static_cast<float>(i) / static_cast<float>(kSamples - 1);
                // A centre of 1.0 lies at x equal to width, one past the last column, so a full
                // reach needs the clamp.
                const int sx = std::clamp(static_cast<int>(std::floor(px + (cx - px) * t)), 0, width - 1);
                const int sy = std::clamp(static_cast<int>(std::floor(py + (cy - py) * t)), 0, height - 1);
                const uint8_t* at = &source.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(width) +
                                                    static_cast<size_t>(sx)) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += at[c];
            }
            uint8_t* out = &destination.pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                                static_cast<size_t>(x)) * 4];
            // Adding half the divisor rounds to nearest: a sum of 20 gives 24 / 8 = 3, and the
            // largest, 2040, still gives 255.
            for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((sum[c] + kSamples / 2) / kSamples);
        }
    }
}

namespace {

// The comma expression yields true once the pass is set; the variable exists only to run the
// registration during static initialisation.
const bool registered = (Graphics::SetShaderPass(std::string(kRadialBlurShader), RadialBlur), true);

} // namespace

} // namespace engine
