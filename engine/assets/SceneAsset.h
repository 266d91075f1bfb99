#pragma once

#include "engine/assets/Asset.h"
#include "engine/scene/SceneReader.h"

#include <nlohmann/json.hpp>

namespace engine {

// A scene carried by an asset bundle: its description ({"name": ..., "objects": [...]}) and the
// resolver for the assets it names, as SceneManager wants them in a SceneSource.
class SceneAsset : public Asset {
public:
    using Asset::Asset;
    nlohmann::json description;
    AssetResolver resolver;
};

} // namespace engine
