#pragma once

#include <string_view>

namespace engine {

class Material;
class Texture2D;

// The software renderer's radial blur: the shader a camera's blur material names to have its
// picture blurred towards a centre (a zoom blur), the CPU form of the content's blur shader.
// It reads the material's "_BlurFactor" (strength: each pixel is averaged over the way from it
// towards the centre, a tenth of that way per unit, the whole way at 10 and above; 0, negative or
// not a number leaves the picture as it is) and "_BlurCenter" (x, y in normalised coordinates of
// the picture, 0..1, y downwards as the picture's rows run; other values are clamped to it).
// Registered as a shader pass of Graphics when the library loads.
inline constexpr std::string_view kRadialBlurShader = "HubKit/RadialBlur";

// `destination` holds `source`'s size and gets the blurred picture; they may not be the same.
void RadialBlur(const Texture2D& source, Texture2D& destination, const Material& material);

} // namespace engine
