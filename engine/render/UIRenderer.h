#pragma once

#include "engine/core/Math.h"
#include "engine/core/Object.h"
#include "engine/render/Graphics.h"
#include "engine/render/TextRenderer.h"
#include "engine/ui/RectTransform.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace engine {

class Camera;
class Canvas;
class GameObject;
class Image;
class LineRenderer;
class RawImage;
class Text;

// The software renderer: draws what the scenes show into an RGBA frame the size of the screen.
// A frame is, bottom to top:
//  - the clear: the background colour of the lowest camera, opaque black without one;
//  - the line renderers of every scene, lowest sortingOrder first; a line under a root canvas is
//    in screen pixels (the canvas places its tree so), any other through the lowest camera
//    (orthographic: its position at the screen's centre, orthographicSize world units from the
//    centre to the top edge), and in screen pixels when there is no camera;
//  - each camera's after-render image pass, lowest depth first;
//  - the UI of every root canvas in drawing order (sortingOrder, then scene order), each tree
//    parents before children and earlier siblings first, as the raycaster sees it: Image (its
//    sprite's rect of its texture, tinted; Simple and Sliced stretch it over the node, Tiled
//    repeats it at its size in pixels, Filled shows fillAmount of it horizontally, vertically or
//    radially from fillOrigin; preserveAspect fits it, placed by the sprite's pivot), RawImage
//    (uvRect of its texture, folded by the texture's wrap mode) and Text. Colours are multiplied
//    by the opacity of the canvas groups above them.
// Inactive objects and disabled components are left out. Everything is clipped to the frame.
// Numbers from outside (scenes, atlases, bundles) are checked before they reach pixel arithmetic:
// a node whose screen rectangle is not finite or reaches past raster::kMaxCoordinate (2^28)
// pixels, a sprite rect or uvRect out of that range and a line whose points land so far are not
// drawn; a tiled image draws at most kMaxTiles tiles along each side, a text at most
// TextRenderer::kMaxPixelSize pixels per em and a frame at most kMaxFrameSide pixels a side.
// Each such case is logged once per component ("UIRenderer: ..."), not on every frame.
// Pixels are blended in sRGB space (see engine/render/Raster.h). Rows run bottom to top like
// every Texture2D. Buffers and the glyph cache are kept between frames, so a frame of a tree
// seen before allocates nothing.
class UIRenderer {
public:
    static constexpr float kMaxTiles = 1024;
    static constexpr int kMaxFrameSide = 16384;

    // Draws the loaded scenes into `frame`, which takes the screen's size (reallocated only when
    // that changes).
    void Render(RenderTarget& frame);
    // The same at a given size, whatever the screen says; the layout still follows the screen.
    void RenderAt(RenderTarget& frame, int width, int height);

    TextRenderer& text() { return text_; }

    // What a quad's pixel loop needs of one column, worked out once per quad.
    struct Column {
        float cover = 0;             // the share of the column's pixels inside the quad
        int texel0 = 0, texel1 = 0;  // the texels a textured quad mixes there
        uint32_t weight = 0;         // of texel1, 0..256
    };

private:
    void Clear(RenderTarget& frame, const Camera* camera);
    void DrawLines(RenderTarget& frame, const Camera* camera);
    void DrawLine(RenderTarget& frame, const LineRenderer& line, const Camera* camera);
    void Visit(RenderTarget& frame, const GameObject& object, const UIFrame& parent, float alpha);
    void DrawImage(RenderTarget& frame, const Image& image, const UIFrame& node, float alpha);
    void DrawRawImage(RenderTarget& frame, const RawImage& image, const UIFrame& node, float alpha);
    void DrawText(RenderTarget& frame, const Text& label, const UIFrame& node, float alpha);
    void CollectCanvases(const GameObject& object);
    void CollectLines(const GameObject& object);
    // Logs `problem` of that component or object, once in its life.
    void Note(const Object& owner, const GameObject* object, const std::string& problem);

    TextRenderer text_;
    std::vector<Canvas*> canvases_;
    std::vector<LineRenderer*> lines_;
    std::vector<Camera*> cameras_;
    std::vector<Column> columns_;
    std::vector<uint32_t> mixed_;
    std::unordered_set<ObjectId> noted_;
};

} // namespace engine
