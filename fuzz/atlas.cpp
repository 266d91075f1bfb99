// XML texture atlases as the resource manager cuts sprites out of a texture with them.
#include "engine/assets/ImageCodec.h"
#include "engine/core/Engine.h"
#include "hub/assets/ResManager.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hub::ResManager::Asset asset("fuzz.xml", hub::AssetType::Sprites, hub::AssetPath::StreamingAssets);
    asset.texture = engine::ImageCodec::Blank(64, 32, "fuzz");
    (void)hub::ResManager::Instance()->ReadSpritesByXML(fuzz::Text(data, size), asset);
    return 0;
}
