#pragma once

#include "engine/base/Result.h"

#include <nlohmann/json.hpp>
#include <string>

namespace hub {

// An app as shipped: a folder with StreamingAssets/ (config.json and the built-in packages),
// Resources/ (the built-in resource store) and Scenes/ (the built-in scene descriptions, one JSON
// file per scene, named after the scene), plus an optional "app.json" of operator settings.
class AppFolder {
public:
    // Checks the folder and reads its app.json. Fails with one line saying what is wrong: a
    // folder that is not there or lacks StreamingAssets/ or its launch scene, an app.json that is
    // not a JSON object, or a "name" that is not an app name (it names the data folder, so it
    // must not reach outside the folder of data folders).
    static engine::Result<AppFolder> Open(const std::string& folder);

    const std::string& path() const { return path_; }
    std::string streamingAssets() const { return path_ + "/StreamingAssets"; }
    std::string resources() const { return path_ + "/Resources"; }
    std::string scenes() const { return path_ + "/Scenes"; }
    // The scene the app starts in ("launchScene" in app.json; "MainApp_Launch" by default).
    const std::string& launchScene() const { return launchScene_; }
    // A short name for the app, used for its default data folder.
    const std::string& appName() const { return appName_; }

    // Points the engine at this app: streaming-assets path, resource store, built-in scenes,
    // and applies the operator settings of app.json.
    void Install() const;

private:
    std::string path_;
    std::string launchScene_ = "MainApp_Launch";
    std::string appName_;
    nlohmann::json settings_;  // "settings" of app.json, applied by Install
};

} // namespace hub
