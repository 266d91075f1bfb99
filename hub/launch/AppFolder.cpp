/*
 * Turns an app's folder on disk into a checked AppFolder value, then makes that app the one the
 * process runs. Open resolves the path, requires StreamingAssets/, applies the optional app.json
 * and confirms that the launch scene's file exists; it changes no global state. Install then uses
 * the path and settings kept by Open to set the operator settings, asset roots and scene registry.
 * Both read JSON through ReadObject, but a bad scene file met by Install is logged and skipped
 * instead of ending the work.
 */
#include "hub/launch/AppFolder.h"
#include "engine/base/FileDescriptor.h"

#include "hub/core/OperatorSettings.h"
#include "hub/base/AppName.h"

#include "engine/assets/Resources.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "engine/assets/BoundedJson.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace hub {
namespace {

// The JSON object in `file`, or why there is none: the system's reason it cannot be read, or
// the line and column where it stops parsing.
engine::Result<nlohmann::json> ReadObject(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return engine::Fail("\"" + file.string() + "\" cannot be read: " + engine::ErrnoText(), engine::ErrorKind::Io);
    try {
        auto json = nlohmann::json::parse(in);
        // Copies and walks of a parsed value recurse per level: a value nested too deep is refused
        // before anything copies it.
        const auto maxDepth = static_cast<size_t>(engine::ContentLimits::Get().maxDescriptionDepth);
        // The limit itself is still accepted: with a maximum of 64, depth 64 passes and 65 is
        // refused.
        if (engine::JsonDepth(json, maxDepth) > maxDepth)
            return engine::Fail("\"" + file.string() + "\" nests deeper than " + std::to_string(maxDepth) + " levels",
                                engine::ErrorKind::Refused);
        if (json.is_object()) return json;
        return engine::Fail("\"" + file.string() + "\" is not a JSON object", engine::ErrorKind::Invalid);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax: a number past the range of a double is an out_of_range error.
        std::string what = error.what();  // "[json.exception.parse_error.101] parse error at line 2, column 5: ..."
        size_t id = what.find("] ");
        return engine::Fail("\"" + file.string() + "\" is not a JSON object: " + (id == std::string::npos ? what : what.substr(id + 2)),
                            engine::ErrorKind::Invalid);
    }
}

} // namespace

engine::Result<AppFolder> AppFolder::Open(const std::string& folder) {
    std::error_code ec;
    // Resolving links and dots first gives filename() below a real name: for "." it is the current
    // folder's own name.
    fs::path root = fs::weakly_canonical(fs::path(folder), ec);
    if (ec || !fs::is_directory(root, ec))
        return engine::Fail("app folder \"" + folder + "\" is not a readable folder: " +
                                (ec ? ec.message() : fs::exists(root, ec) ? "not a folder" : engine::ErrnoText(ENOENT)),
                            engine::ErrorKind::NotFound);
    if (!fs::is_directory(root / "StreamingAssets", ec))
        return engine::Fail("app folder \"" + folder + "\" has no StreamingAssets/ folder", engine::ErrorKind::NotFound);
    AppFolder app;
    app.path_ = root.string();
    app.appName_ = root.filename().string();
    fs::path settings = root / "app.json";
    // Without app.json the name stays the folder's name and the launch scene keeps its initial
    // value.
    if (fs::exists(settings, ec)) {
        HUBKIT_TRY_ASSIGN(auto read, ReadObject(settings));
        const nlohmann::json& json = read;
        // A value that is not a string is ignored here and for "name", whereas a "name" string
        // that breaks the rule fails the whole Open.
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
    // Tested after app.json is applied, so it covers the scene that file chose.
    if (!fs::exists(fs::path(app.scenes()) / (app.launchScene_ + ".json"), ec))
        return engine::Fail("app folder \"" + folder + "\" has no scene \"" + app.launchScene_ + "\" in Scenes/",
                            engine::ErrorKind::NotFound);
    return app;
}

void AppFolder::Install() const {
    // Reset comes first so that an app without settings does not inherit those of one installed
    // earlier.
    OperatorSettings::Reset();
    if (!settings_.is_null()) OperatorSettings::Load(settings_, path_);
    engine::Application::SetStreamingAssetsPath(streamingAssets());
    engine::Resources::SetRoot(resources());
    engine::AssetResolver resolver = [](const std::string& key) { return engine::Resources::Load(key); };
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty range instead of
    // throwing. Subfolders are not entered.
    for (auto& entry : fs::directory_iterator(scenes(), ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        auto description = ReadObject(entry.path());
        if (!description) {
            engine::Log::Error("scene file " + description.message());
            continue;
        }
        // The scene's name is the file name without ".json", the same form Open used to look for
        // the launch scene.
        engine::SceneManager::RegisterScene(entry.path().stem().string(), engine::SceneSource{*description, resolver});
    }
}

} // namespace hub
