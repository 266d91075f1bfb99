#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace engine {

// The dependencies of every bundle of one folder, by bundle file name ("mainapp_font.abpack").
// A folder's manifest bundle carries it as its asset "AssetBundleManifest"; it stays usable after
// that bundle is unloaded without its objects.
//
// All dependencies are listed deepest first: a bundle comes after everything it depends on, so
// loading them in the listed order never loads a bundle before its own dependencies.
class AssetBundleManifest : public Asset {
public:
    using Asset::Asset;

    // Every bundle the manifest knows, sorted.
    std::vector<std::string> GetAllAssetBundles() const;
    // The bundles this one names itself; empty for an unknown bundle.
    std::vector<std::string> GetDirectDependencies(const std::string& bundle) const;
    // Direct and indirect dependencies, deepest first; empty for an unknown bundle.
    std::vector<std::string> GetAllDependencies(const std::string& bundle) const;

    // From each bundle's direct dependencies: the closure is computed here. An error when a
    // dependency is not one of the bundles, a bundle depends on itself, or the dependencies form
    // a cycle.
    static Result<std::shared_ptr<AssetBundleManifest>> FromDirectDependencies(
        const std::string& name, const std::map<std::string, std::vector<std::string>>& direct);

    // {"bundles": {"a.abpack": {"dependencies": [...], "allDependencies": [...]}, ...}}
    nlohmann::json ToJson() const;
    // Reads ToJson's form; the lists are checked for shape, the closure is taken as written.
    static Result<std::shared_ptr<AssetBundleManifest>> FromJson(const std::string& name, const nlohmann::json& json);

    // Forgets every bundle (the manifest of a bundle unloaded with its objects).
    void Clear() { bundles_.clear(); }

private:
    struct Dependencies {
        std::vector<std::string> direct;
        std::vector<std::string> all;
    };
    std::map<std::string, Dependencies> bundles_;
};

} // namespace engine
