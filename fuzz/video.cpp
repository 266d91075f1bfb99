// House-ad videos as they arrive from the ads' asset downloads: the bytes are written to a file
// and played through the video player (prepared, a few frames shown, looped once, stopped).
#include "engine/assets/ContentLimits.h"
#include "engine/assets/RenderTexture.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/video/VideoPlayer.h"
#include "fuzz/FuzzSupport.h"

#include <fstream>

namespace {

engine::VideoPlayer* player = nullptr;
std::shared_ptr<engine::RenderTexture> target;
bool prepared = false, failed = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    // Smaller than the defaults, so an input spends its time in the parsers, not in scaling.
    engine::ContentLimits limits;
    limits.maxVideoWidth = limits.maxVideoHeight = 1024;
    limits.maxVideoPixels = 512 * 512;
    limits.maxVideoSeconds = 30;
    engine::ContentLimits::Set(limits);
    auto* object = engine::GameObject::Create("Video");
    engine::GameObject::DontDestroyOnLoad(object);
    player = object->AddComponent<engine::VideoPlayer>();
    player->isLooping = true;
    player->prepareCompleted = [](engine::VideoPlayer&) { prepared = true; };
    player->errorReceived = [](engine::VideoPlayer&, const std::string&) { failed = true; };
    target = std::make_shared<engine::RenderTexture>(17, 9);
    target->Create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::Scratch() / "input.mp4";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    prepared = failed = false;
    // A surface of its own size (the frames are scaled into it) for odd inputs, the video's for
    // even ones, as the house ad resizes it.
    target->Resize(17, 9);
    player->url = path.string();
    player->targetTexture = target;
    player->Play();
    engine::Engine::Instance().RunUntil([] { return prepared || failed; }, 10000);
    fuzz::Require(prepared || failed, "the player answers once the file is read");
    if (prepared) {
        const engine::ContentLimits limits = engine::ContentLimits::Get();
        fuzz::Require(player->width() > 0 && player->width() <= limits.maxVideoWidth && player->height() > 0 &&
                          player->height() <= limits.maxVideoHeight,
                      "a prepared video is within the limits");
        if (size % 2 == 0) target->Resize(player->width(), player->height());
        engine::Engine::Instance().RunFor(0.5);
        fuzz::Require(target->pixels.empty() || target->pixels.size() == size_t(target->width) * size_t(target->height) * 4,
                      "a shown frame fills the surface");
    }
    player->Stop();
    return 0;
}
