#include "hub/launch/AppFolder.h"

#include "hub/core/OperatorSettings.h"
#include "hub/util/AppName.h"

#include "engine/assets/Resources.h"
#include "engine/platform/Application.h"
#include "engine/platform/Log.h"
#include "engine/scene/SceneManager.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace hub {

engine::Result<AppFolder> AppFolder::Open(const std::string& folder) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::path(folder), ec);
    if (ec || !fs::is_directory(root, ec))
        return engine::Fail("app folder \"" + folder + "\" is not a readable folder", engine::ErrorKind::NotFound);
    if (!fs::is_directory(root / "StreamingAssets", ec))
        return engine::Fail("app folder \"" + folder + "\" has no StreamingAssets/ folder", engine::ErrorKind::NotFound);
    AppFolder app;
    app.path_ = root.string();
    app.appName_ = root.filename().string();
    fs::path settings = root / "app.json";
    if (fs::exists(settings, ec)) {
        std::ifstream in(settings);
        auto json = nlohmann::json::parse(in, nullptr, false);
        if (!json.is_object())
            return engine::Fail("\"" + settings.string() + "\" is not a JSON object", engine::ErrorKind::Invalid);
        if (auto it = json.find("launchScene"); it != json.end() && it->is_string()) app.launchScene_ = *it;
        if (auto it = json.find("name"); it != json.end() && it->is_string()) {
            std::string name = *it;
            if (!IsValidAppName(name))
                return engine::Fail("\"" + settings.string() + "\": \"name\" \"" + name + "\" is refused: " + kAppNameRule,
                                    engine::ErrorKind::Invalid);
            app.appName_ = name;
        }
        if (auto it = json.find("settings"); it != json.end()) app.settings_ = *it;
    }
    if (!fs::exists(fs::path(app.scenes()) / (app.launchScene_ + ".json"), ec))
        return engine::Fail("app folder \"" + folder + "\" has no scene \"" + app.launchScene_ + "\" in Scenes/",
                            engine::ErrorKind::NotFound);
    return app;
}

void AppFolder::Install() const {
    OperatorSettings::Reset();
    if (!settings_.is_null()) OperatorSettings::Load(settings_);
    engine::Application::SetStreamingAssetsPath(streamingAssets());
    engine::Resources::SetRoot(resources());
    engine::AssetResolver resolver = [](const std::string& key) { return engine::Resources::Load(key); };
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(scenes(), ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        auto description = nlohmann::json::parse(in, nullptr, false);
        if (!description.is_object()) {
            engine::Log::Error("scene file \"" + entry.path().string() + "\" is not a JSON object");
            continue;
        }
        engine::SceneManager::RegisterScene(entry.path().stem().string(), engine::SceneSource{description, resolver});
    }
}

} // namespace hub
