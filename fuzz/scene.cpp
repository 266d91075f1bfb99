// Scene and template descriptions as they arrive in an app folder or a bundle: the first byte
// picks the use, the rest is the JSON text.
#include "engine/assets/BoundedJson.h"
#include "engine/core/Engine.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"
#include "fuzz/FuzzSupport.h"
#include "engine/assets/SceneAsset.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t use = data[0];
    const std::string text = fuzz::Text(data + 1, size - 1);
    // Bundles parse within the limits; built-in scenes are parsed by the app folder as they stand.
    nlohmann::json description;
    if (use & 1) {
        auto parsed = engine::ParseBoundedJson(text, engine::ContentLimits::Get());
        if (!parsed) return 0;
        description = std::move(*parsed);
    } else {
        description = nlohmann::json::parse(text, nullptr, false);
        if (description.is_discarded()) return 0;
    }
    engine::AssetResolver resolver = [](const std::string&) { return std::shared_ptr<engine::Asset>(); };
    if (use & 2) {
        engine::ObjectTemplate objectTemplate("fuzz");
        objectTemplate.description = std::move(description);
        objectTemplate.resolver = resolver;
        (void)engine::SceneReader::Instantiate(objectTemplate);
        (void)engine::SceneReader::Instantiate(objectTemplate);
        engine::SceneManager::RegisterScene("Fuzz", engine::SceneSource{{{"objects", nlohmann::json::array()}}, resolver});
    } else {
        engine::SceneManager::RegisterScene("Fuzz", engine::SceneSource{std::move(description), resolver});
    }
    // A single load clears the objects the previous input made and builds the scene, if any.
    (void)engine::SceneManager::LoadSceneNow("Fuzz");
    engine::SceneManager::Clear();
    return 0;
}
