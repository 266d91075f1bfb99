#pragma once

// What the sample module's pages share: the catalogue of sub apps that ships with the app and
// small helpers to build labelled buttons in code.

#include "engine/core/GameObject.h"
#include "engine/core/Math.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {
class Button;
class Text;
} // namespace engine

namespace sample {

// One sub app of the catalogue: its id (the updater's app name), the name shown, its version,
// and the bundle and scene the loading page opens.
struct CatalogueEntry {
    std::string id;
    std::string name;
    std::string version;
    std::string bundle;
    std::string scene;
};

// Reads "id,name,version,bundle,scene" lines after a header line. A line with too few fields or
// an id that is not an app name is logged and skipped; a missing file gives an empty list.
std::vector<CatalogueEntry> ReadCatalogue(const std::string& path);

struct LabelledButton {
    engine::GameObject* object = nullptr;
    engine::Button* button = nullptr;
    engine::Text* label = nullptr;
};
// A button of `size` pixels at `position` from its parent's centre, with a centred label that
// lets the press through to it.
LabelledButton MakeButton(engine::GameObject* parent, const std::string& name, engine::Vector2 size,
                          engine::Vector2 position, engine::Color color, const std::string& text);

// Back to the main page: its bundle, then its scene.
void OpenMainPage();

} // namespace sample
