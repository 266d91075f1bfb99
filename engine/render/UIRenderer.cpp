// The UI renderer's walk: the frame, its clear, and the trees of the scenes in drawing order,
// handing each component to its drawing (UIRendererComponents.cpp).

#include "engine/render/UIRenderer.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/render/Camera.h"
#include "engine/render/LineRenderer.h"
#include "engine/render/Raster.h"
#include "engine/render/UIRendererChecks.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

using uirender::Drawable;
using uirender::Show;

void UIRenderer::Render(RenderTarget& frame) { RenderAt(frame, Screen::width(), Screen::height()); }

// Warns once per owner: insert reports whether the id is new, and a repeat returns before the log,
// which would otherwise get the same line each frame.
void UIRenderer::Note(const Object& owner, const GameObject* object, const std::string& problem) {
    // Bounded: past this many the set starts again, and a long-lived offender may say it twice.
    if (noted_.size() >= 4096) noted_.clear();
    if (!noted_.insert(owner.instanceId()).second) return;
    Log::Warning("UIRenderer: \"" + (object ? object->Path() : owner.name()) + "\" " + problem);
}

// Paints back to front: the clear, the lines, the cameras, then the canvases, each over what came
// before. Sizes are forced into 1 to kMaxFrameSide first, so the buffer is never empty.
void UIRenderer::RenderAt(RenderTarget& frame, int width, int height) {
    if (width > kMaxFrameSide || height > kMaxFrameSide)
        Log::Warning("UIRenderer: a frame of " + std::to_string(width) + "x" + std::to_string(height) + " is drawn at most " +
                     std::to_string(kMaxFrameSide) + " pixels a side");
    width = std::clamp(width, 1, kMaxFrameSide);
    height = std::clamp(height, 1, kMaxFrameSide);
    // A frame that already fits is used again without allocating; Clear overwrites every pixel of
    // it anyway.
    if (frame.width != width || frame.height != height ||
        frame.pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        frame.width = width;
        frame.height = height;
        frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    }

    cameras_.clear();
    for (Camera* camera : Camera::AllCameras()) cameras_.push_back(camera);
    const Camera* lowest = cameras_.empty() ? nullptr : cameras_.front();
    Clear(frame, lowest);
    DrawLines(frame, lowest);
    for (Camera* camera : cameras_) camera->Render(frame);

    canvases_.clear();
    auto& engine = Engine::Instance();
    for (const auto& scene : engine.loadedScenes())
        for (const auto& root : scene->roots()) CollectCanvases(*root);
    // Persistent roots come last, so at equal sortingOrder their canvases are drawn over those of
    // the loaded scenes.
    for (const auto& root : engine.persistentScene().roots()) CollectCanvases(*root);
    // Stable by hand: std::stable_sort would take a buffer each frame.
    for (size_t i = 1; i < canvases_.size(); ++i)
        for (size_t j = i; j > 0 && canvases_[j - 1]->sortingOrder > canvases_[j]->sortingOrder; --j)
            std::swap(canvases_[j - 1], canvases_[j]);
    for (Canvas* canvas : canvases_) {
        const GameObject* object = canvas->gameObject();
        // A canvas may hang below objects that have none. Collection passed those over, so the
        // frame and group opacity they impose are fetched here as Visit's starting point.
        const GameObject* parent = object->parent();
        UIFrame above = parent ? RectTransform::FrameOf(*parent) : UIFrame{};
        Visit(frame, *object, above, parent ? CanvasGroup::AlphaAt(parent) : 1.0f);
    }
}

void UIRenderer::Clear(RenderTarget& frame, const Camera* camera) {
    Color background = camera ? camera->backgroundColor : Color{0, 0, 0, 1};
    // Red goes in the low byte, so on a little-endian machine memcpy lays the bytes out as R, G,
    // B, A; opaque red is 0xFF0000FF.
    const uint32_t px = raster::ToByte(background.r) | (raster::ToByte(background.g) << 8) |
                        (raster::ToByte(background.b) << 16) | (static_cast<uint32_t>(raster::ToByte(background.a)) << 24);
    // One row by pixels, the others copied from it.
    uint8_t* first = frame.pixels.data();
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    for (size_t x = 0; x < rowBytes; x += 4) std::memcpy(first + x, &px, 4);
    for (int y = 1; y < frame.height; ++y) std::memcpy(first + static_cast<size_t>(y) * rowBytes, first, rowBytes);
}

// Gathers the topmost canvases of active branches. It stops at the first on each path, because
// Visit draws the whole subtree and a nested canvas listed too would be drawn twice.
void UIRenderer::CollectCanvases(const GameObject& object) {
    if (!object.activeSelf()) return;
    for (auto& c : object.components())
        if (auto* canvas = dynamic_cast<Canvas*>(c.get()); canvas && canvas->enabled() && !c->isDestroyed()) {
            // Everything below belongs to this canvas, nested canvases included.
            canvases_.push_back(canvas);
            return;
        }
    for (auto& child : object.children()) CollectCanvases(*child);
}

// Unlike CollectCanvases it goes on below a match, since DrawLine is called per component and not
// per subtree.
void UIRenderer::CollectLines(const GameObject& object) {
    if (!object.activeSelf()) return;
    for (auto& c : object.components())
        if (auto* line = dynamic_cast<LineRenderer*>(c.get()); line && line->enabled() && !c->isDestroyed())
            lines_.push_back(line);
    for (auto& child : object.children()) CollectLines(*child);
}

// Draws an object, then its children over it, handing down frame and opacity. An inactive object
// cuts off its whole subtree.
void UIRenderer::Visit(RenderTarget& frame, const GameObject& object, const UIFrame& parent, float alpha) {
    if (!object.activeSelf()) return;
    const UIFrame node = RectTransform::ChildFrame(object, parent);

    // Found in a pass of its own, because it decides the starting opacity that the groups then
    // multiply. With 0.5 from above and a group alpha of 0.8 the result is 0.4, or 0.8 when the
    // group ignores its parents.
    bool reset = false;
    for (auto& c : object.components())
        if (auto* group = dynamic_cast<CanvasGroup*>(c.get()); group && group->enabled() && group->ignoreParentGroups)
            reset = true;
    float opacity = reset ? 1.0f : alpha;
    bool hasRect = false;
    for (auto& c : object.components()) {
        if (auto* group = dynamic_cast<CanvasGroup*>(c.get()); group && group->enabled())
            opacity *= std::clamp(group->alpha, 0.0f, 1.0f);
        if (dynamic_cast<RectTransform*>(c.get())) hasRect = true;
    }

    if (hasRect && opacity > 0 && !(Drawable(node.ScreenRect()) && std::isfinite(node.scale.x) && std::isfinite(node.scale.y))) {
        Note(object, &object, "is not drawn: its rectangle on the screen " + Show(node.ScreenRect()) + " is out of range");
        // Only this object is skipped; its children are still visited with its frame and checked
        // on their own.
        hasRect = false;
    }
    if (hasRect && opacity > 0)
        for (auto& c : object.components()) {
            Component* component = c.get();
            if (!component->enabled() || component->isDestroyed()) continue;
            if (auto* image = dynamic_cast<Image*>(component)) DrawImage(frame, *image, node, opacity);
            else if (auto* raw = dynamic_cast<RawImage*>(component)) DrawRawImage(frame, *raw, node, opacity);
            else if (auto* label = dynamic_cast<Text*>(component)) DrawText(frame, *label, node, opacity);
        }
    // Visited even at opacity 0, since a group further down may ignore its parents and show again.
    for (auto& child : object.children()) Visit(frame, *child, node, opacity);
}

void UIRenderer::DrawLines(RenderTarget& frame, const Camera* camera) {
    lines_.clear();
    auto& engine = Engine::Instance();
    for (const auto& scene : engine.loadedScenes())
        for (const auto& root : scene->roots()) CollectLines(*root);
    for (const auto& root : engine.persistentScene().roots()) CollectLines(*root);
    if (lines_.empty()) return;
    // An insertion sort that swaps only past a strictly greater order: A, B, C with orders 1, 0, 1
    // become B, A, C, so equals keep the order they were collected in.
    for (size_t i = 1; i < lines_.size(); ++i)
        for (size_t j = i; j > 0 && lines_[j - 1]->sortingOrder > lines_[j]->sortingOrder; --j)
            std::swap(lines_[j - 1], lines_[j]);
    for (const LineRenderer* line : lines_) DrawLine(frame, *line, camera);
}

} // namespace engine
