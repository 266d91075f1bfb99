// Asset bundles: the archive and its index, then every asset taken out of it.
#include "engine/assets/AssetBundle.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bundle = engine::AssetBundle::LoadFromMemory(fuzz::Text(data, size));
    if (!bundle) return 0;
    for (auto& name : (*bundle)->GetAllAssetNames()) (void)(*bundle)->LoadAsset(name);
    (*bundle)->Unload(true);
    return 0;
}
