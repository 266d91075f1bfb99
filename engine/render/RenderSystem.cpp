/*
 * Draws the picture due in a rendering phase and passes it to the drawn handlers.
 */
#include "engine/render/RenderSystem.h"

namespace engine {

const RenderTarget& RenderSystem::RenderNow() {
    renderer_.Render(frame_);
    ++framesDrawn_;
    return frame_;
}

void RenderSystem::OnPhase(FramePhase phase) {
    if (phase == FramePhase::Network) {
        for (auto& handler : frameStart_) handler();
        return;
    }
    if (phase != FramePhase::Render || !(requested_ || continuous_)) return;
    // Cleared first, so a request made by a drawn handler survives until the next frame.
    requested_ = false;
    RenderNow();
    for (auto& handler : frameDrawn_) handler(frame_);
}

} // namespace engine
