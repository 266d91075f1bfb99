/*
 * Builds, queries and serialises the dependency lists of a set of bundles. FromDirectDependencies
 * checks the direct lists, then walks them depth first to work out the full list of each bundle.
 * ToJson writes both lists and FromJson reads them back without walking anything, so a manifest
 * that was read is only as consistent as its text. Both factories return an error instead of a
 * partly filled manifest.
 */
#include "engine/assets/AssetBundleManifest.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

namespace engine {
namespace {

// Appends as it goes, so on failure `out` may already hold the names before the bad element;
// FromJson then drops the whole manifest.
bool ReadNames(const nlohmann::json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    for (auto& element : value) {
        if (!element.is_string()) return false;
        out.push_back(element.get<std::string>());
    }
    return true;
}

} // namespace

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
    std::vector<std::string> names;
    names.reserve(bundles_.size());
    for (auto& [name, deps] : bundles_) names.push_back(name);
    return names;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(const std::string& bundle) const {
    auto it = bundles_.find(bundle);
    return it == bundles_.end() ? std::vector<std::string>{} : it->second.direct;
}

std::vector<std::string> AssetBundleManifest::GetAllDependencies(const std::string& bundle) const {
    auto it = bundles_.find(bundle);
    return it == bundles_.end() ? std::vector<std::string>{} : it->second.all;
}

Result<std::shared_ptr<AssetBundleManifest>> AssetBundleManifest::FromDirectDependencies(
    const std::string& name, const std::map<std::string, std::vector<std::string>>& direct) {
    // This pass must come before the walk: once every dependency is known to be a key of `direct`,
    // the direct.at() calls below cannot throw.
    for (auto& [bundle, deps] : direct)
        for (auto& dep : deps) {
            if (dep == bundle) return Fail("bundle \"" + bundle + "\" depends on itself", ErrorKind::Invalid);
            if (!direct.count(dep))
                return Fail("bundle \"" + bundle + "\" depends on \"" + dep + "\", which is not one of the bundles",
                            ErrorKind::Invalid);
        }

    auto manifest = std::make_shared<AssetBundleManifest>(name);
    for (auto& [bundleName, deps] : direct) {
        // A lambda cannot capture a structured binding before C++20 in every compiler we build
        // with, so the name is bound to a plain reference first.
        const std::string& bundle = bundleName;
        // Depth first, each dependency after its own; `path` holds the chain being walked, so a
        // bundle met again on it closes a cycle.
        std::vector<std::string> all;
        // Holds the bundles whose own dependencies are already listed in `all`, so one reached by
        // two routes is listed once.
        std::set<std::string> seen;
        std::vector<std::string> path{bundle};
        std::string error;
        // With a naming b and c, and b naming c, the walk from a goes to b, then to c. It lists c,
        // then b, and skips the second c because it is already in `seen`, so `all` is c, b. The
        // starting bundle itself is not listed.
        std::function<bool(const std::string&)> visit = [&](const std::string& current) {
            for (auto& dep : direct.at(current)) {
                // A bundle enters `seen` only after it has left `path`, so meeting it here means
                // its own walk is still open. Without this test a cycle would recurse without end.
                if (std::find(path.begin(), path.end(), dep) != path.end()) {
                    // path.front() is the bundle the walk began at, which may lie outside the
                    // cycle: with a naming b, b naming c and c naming b, the message speaks of a's
                    // dependencies and a cycle through b.
                    error = "the dependencies of \"" + path.front() + "\" form a cycle through \"" + dep + "\"";
                    return false;
                }
                if (seen.count(dep)) continue;
                path.push_back(dep);
                if (!visit(dep)) return false;
                path.pop_back();
                seen.insert(dep);
                all.push_back(dep);
            }
            return true;
        };
        if (!visit(bundle)) return Fail(std::move(error), ErrorKind::Invalid);
        manifest->bundles_[bundle] = Dependencies{deps, std::move(all)};
    }
    return manifest;
}

nlohmann::json AssetBundleManifest::ToJson() const {
    // Starts as an object, not null, so that a manifest without bundles is written as {"bundles":
    // {}}, which FromJson accepts.
    nlohmann::json bundles = nlohmann::json::object();
    for (auto& [bundle, deps] : bundles_)
        bundles[bundle] = {{"dependencies", deps.direct}, {"allDependencies", deps.all}};
    return {{"bundles", bundles}};
}

Result<std::shared_ptr<AssetBundleManifest>> AssetBundleManifest::FromJson(const std::string& name,
                                                                           const nlohmann::json& json) {
    auto bundles = json.is_object() ? json.find("bundles") : json.end();
    if (!json.is_object() || bundles == json.end() || !bundles->is_object())
        return Fail("a manifest is {\"bundles\": {...}}", ErrorKind::Invalid);
    auto manifest = std::make_shared<AssetBundleManifest>(name);
    for (auto& [bundle, entry] : bundles->items()) {
        Dependencies deps;
        // The contains() tests must stay ahead of the lookups, since operator[] on a const object
        // requires the key to exist.
        if (!entry.is_object() || !entry.contains("dependencies") || !entry.contains("allDependencies") ||
            !ReadNames(entry["dependencies"], deps.direct) || !ReadNames(entry["allDependencies"], deps.all))
            return Fail("the manifest entry of \"" + bundle + "\" does not list its dependencies as names",
                        ErrorKind::Invalid);
        manifest->bundles_[bundle] = std::move(deps);
    }
    return manifest;
}

} // namespace engine
