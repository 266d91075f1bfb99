// The renderer over scenes and atlases from outside: the input (see fuzz/RenderSceneInput.h) is
// loaded as the active scene and drawn a few frames headless into small frames, so huge or
// non-finite positions, sizes, font sizes, sprite rects, uvRects, line points and camera numbers
// all reach the pixel arithmetic.
#include "engine/core/Engine.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/RenderSceneInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static engine::UIRenderer renderer;
    static engine::RenderTarget frame;
    if (fuzz::LoadRenderScene(fuzz::Text(data, size))) fuzz::RenderFrames(renderer, frame);
    engine::SceneManager::Clear();
    return 0;
}
