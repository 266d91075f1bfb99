#include "SamplePages.h"

#include "engine/platform/Log.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/util/AppName.h"

#include <fstream>
#include <sstream>

namespace sample {
namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        if (!field.empty() && field.back() == '\r') field.pop_back();
        fields.push_back(field);
    }
    return fields;
}

engine::RectTransform* Place(engine::GameObject* object, engine::Vector2 anchorMin, engine::Vector2 anchorMax,
                             engine::Vector2 size, engine::Vector2 position) {
    auto* rect = object->AddComponent<engine::RectTransform>();
    rect->SetAnchors(anchorMin, anchorMax);
    rect->SetSizeDelta(size);
    rect->SetAnchoredPosition(position);
    return rect;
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
        if (fields.size() < 5 || !hub::IsValidAppName(fields[0])) {
            engine::Log::Error("SampleMainPage: catalogue line skipped: " + line);
            continue;
        }
        entries.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return entries;
}

LabelledButton MakeButton(engine::GameObject* parent, const std::string& name, engine::Vector2 size,
                          engine::Vector2 position, engine::Color color, const std::string& text) {
    LabelledButton made;
    made.object = engine::GameObject::Create(name, parent);
    Place(made.object, {0.5f, 0.5f}, {0.5f, 0.5f}, size, position);
    made.object->AddComponent<engine::Image>()->color = color;
    made.button = made.object->AddComponent<engine::Button>();
    auto* labelObject = engine::GameObject::Create("Label", made.object);
    Place(labelObject, {0, 0}, {1, 1}, {0, 0}, {0, 0});
    made.label = labelObject->AddComponent<engine::Text>();
    made.label->text = text;
    made.label->fontSize = 40;
    made.label->alignment = engine::TextAnchor::MiddleCenter;
    made.label->raycastTarget = false;
    return made;
}

void OpenMainPage() {
    hub::AssetBundleManager::Instance()->LoadAsset("mainapp/mainapp_mainpage.abpack",
                                                   [](std::shared_ptr<engine::AssetBundle> bundle) {
                                                       if (bundle) engine::SceneManager::LoadScene("MainApp_MainPage");
                                                   });
}

} // namespace sample
