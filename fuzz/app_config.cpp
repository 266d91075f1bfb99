// The app's own configuration: the same bytes as "config.json" and as an app folder's "app.json"
// (its operator settings and the scene it starts in).
#include "hub/launch/AppFolder.h"
#include "hub/base/AppConst.h"
#include "fuzz/FuzzSupport.h"

#include "engine/core/Engine.h"

#include <fstream>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    fs::create_directories(fuzz::Scratch() / "app" / "StreamingAssets");
    fs::create_directories(fuzz::Scratch() / "app" / "Scenes");
    std::ofstream(fuzz::Scratch() / "app" / "Scenes" / "MainApp_Launch.json") << R"({"objects": []})";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    hub::AppConst::SetConfig(text);
    (void)hub::AppConst::LocalProList();
    for (auto& name : hub::AppConst::getAllSubAppName()) (void)hub::AppConst::getSubAppVersion(name);

    const fs::path app = fuzz::Scratch() / "app";
    {
        std::ofstream out(app / "app.json", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (auto folder = hub::AppFolder::Open(app.string())) folder->Install();
    return 0;
}
