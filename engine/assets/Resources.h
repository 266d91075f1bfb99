#pragma once

#include "engine/assets/Asset.h"
#include "engine/base/Result.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

// The app's built-in resource store: a folder shipped with the app, loaded by path without
// extension ("audio/bgm" finds "audio/bgm.wav"). Loaded assets are cached by path until
// UnloadUnusedAssets or a new root.
class Resources {
public:
    static void SetRoot(std::string folder);
    static const std::string& root();

    static std::shared_ptr<Asset> Load(const std::string& path);
    template <class T>
    static std::shared_ptr<T> Load(const std::string& path) {
        return std::dynamic_pointer_cast<T>(Load(path));
    }
    // Every asset stored directly in the folder `path` ("" for the root), in file-name order;
    // a path that names a single resource gives that one. Loaded assets join the cache.
    static std::vector<std::shared_ptr<Asset>> LoadAll(const std::string& path);
    // Drops cached assets that nobody else holds.
    static void UnloadUnusedAssets();
    // Hands one asset back: the store forgets it, so the next Load reads it again.
    static void UnloadAsset(const std::shared_ptr<Asset>& asset);

    // Makes an asset from a file's bytes by its extension: images become textures, ".wav" and
    // ".ogg" audio clips, ".prefab" object templates (a JSON object tree as a scene's objects are
    // written, whose {"asset": ...} fields name resources of this store), anything else a text
    // asset; an error says why the bytes do not decode.
    static Result<std::shared_ptr<Asset>> Decode(const std::string& name, const std::string& extension, std::string bytes);
    // The same, null when the bytes do not decode; callers say so in their own words.
    static std::shared_ptr<Asset> FromBytes(const std::string& name, const std::string& extension, std::string bytes);
};

} // namespace engine
