#include "SamplePages.h"

#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/base/AppName.h"

#include <fstream>
#include <sstream>

namespace sample {
namespace {

// Splits at commas alone, without quoting. An empty field between commas is kept, but "a,b," gives
// two fields, not three.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        // Lines are split at the newline only, so a file with Windows line ends leaves a carriage
        // return here.
        if (!field.empty() && field.back() == '\r') field.pop_back();
        fields.push_back(field);
    }
    return fields;
}

} // namespace

std::vector<CatalogueEntry> ReadCatalogue(const std::string& path) {
    std::vector<CatalogueEntry> entries;
    std::ifstream in(path);
    if (!in) {
        engine::Log::Error("SampleMainPage: no catalogue at " + path);
        return entries;
    }
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r") continue;
        auto fields = Fields(line);
        // One bad row costs only itself; fields past the fifth are ignored.
        if (fields.size() < 5 || !hub::IsValidAppName(fields[0])) {
            engine::Log::Error("SampleMainPage: catalogue line skipped: " + line);
            continue;
        }
        entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return entries;
}

void OpenMainPage() {
    // The scene waits for its bundle; if that is null, the current scene stays.
    hub::AssetBundleManager::Instance()->LoadAsset("mainapp/mainapp_mainpage.abpack",
                                                   [](std::shared_ptr<engine::AssetBundle> bundle) {
                                                       if (bundle) engine::SceneManager::LoadScene("MainApp_MainPage");
                                                   });
}

} // namespace sample
