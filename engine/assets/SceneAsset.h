#pragma once

#include "engine/assets/Asset.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace engine {

// The assets that carry object trees as data. They live here, beside the other asset kinds, so
// that bundles and the resource store make them without the scene reader, which builds the trees.

// An object template: an object tree described in JSON, instantiated by building a copy.
class ObjectTemplate : public Asset {
public:
    using Asset::Asset;
    nlohmann::json description;
    AssetResolver resolver;
};


// A scene carried by an asset bundle: its description ({"name": ..., "objects": [...]}) and the
// resolver for the assets it names, as SceneManager wants them in a SceneSource.
class SceneAsset : public Asset {
public:
    using Asset::Asset;
    nlohmann::json description;
    AssetResolver resolver;
};

} // namespace engine
