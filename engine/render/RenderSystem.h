#pragma once

#include "engine/core/EngineSystem.h"
#include "engine/render/Graphics.h"
#include "engine/render/UIRenderer.h"

#include <functional>
#include <vector>

namespace engine {

// Pictures of the frames, on demand. The system exists only once someone asks for it
// (Engine::System<RenderSystem>()), so a headless run that never wants a picture pays nothing;
// once made it draws in the frame's rendering phase only when a picture was requested for that
// frame, or on every frame while continuous. Handlers are called on the main thread: the
// frame-start ones at the start of each frame (before the network pump: input to feed), the
// drawn ones with each finished picture. Engine::Reset drops the system with its handlers.
class RenderSystem : public EngineSystem {
public:
    using FrameHandler = std::function<void(const RenderTarget& frame)>;

    // The next rendering phase draws a picture.
    void RequestFrame() { requested_ = true; }
    // Every rendering phase draws, until turned off.
    void SetContinuous(bool continuous) { continuous_ = continuous; }
    void AddFrameStartHandler(std::function<void()> handler) { frameStart_.push_back(std::move(handler)); }
    void AddFrameDrawnHandler(FrameHandler handler) { frameDrawn_.push_back(std::move(handler)); }

    // Draws the scenes as they stand now, outside the frame (the state a run stopped in); the
    // drawn handlers are not called.
    const RenderTarget& RenderNow();
    // The last picture drawn.
    const RenderTarget& frame() const { return frame_; }
    uint64_t framesDrawn() const { return framesDrawn_; }
    UIRenderer& renderer() { return renderer_; }

    void OnPhase(FramePhase phase) override;

private:
    UIRenderer renderer_;
    RenderTarget frame_;
    bool requested_ = false;
    bool continuous_ = false;
    uint64_t framesDrawn_ = 0;
    std::vector<std::function<void()>> frameStart_;
    std::vector<FrameHandler> frameDrawn_;
};

} // namespace engine
