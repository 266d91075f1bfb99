#pragma once

#include "engine/assets/AssetBundleFormat.h"
#include "engine/base/Result.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Writes an asset bundle's bytes (the format of AssetBundleFormat). The output depends only on
// what was added, not on the order, the clock or the machine: entries are sorted, every time
// stamp is the zip format's earliest date and every file gets the same attributes, so a build
// from the same sources gives the same bytes.
class AssetBundleWriter {
public:
    explicit AssetBundleWriter(std::string bundleName) : name_(std::move(bundleName)) {}

    // One asset. `settings` go into its index entry beside "name", "type" and "file" (which they
    // must not hold). `file` is the asset's file, `extension` its extension with the dot
    // (".png"), which tells the reader how to decode it; a sprite cut from a texture of the
    // bundle has no file. Adding a name again replaces the earlier asset.
    void Add(const std::string& assetName, BundleAssetType type, std::optional<std::string> file,
             const std::string& extension = "", nlohmann::json settings = nlohmann::json::object());

    // The bundle's bytes, or why the archive could not be made.
    Result<std::string> Write() const;

    // The archive layer on its own: a zip of these files, in this order, with the fixed stamps
    // and attributes described above. Files marked `store` are stored, the others deflated.
    struct ArchiveFile {
        std::string path;
        std::string bytes;
        bool store = false;
    };
    static Result<std::string> WriteArchive(const std::vector<ArchiveFile>& files);

private:
    struct Item {
        BundleAssetType type;
        std::optional<std::string> file;
        std::string extension;
        nlohmann::json settings;
    };
    std::string name_;
    std::map<std::string, Item> items_;
};

} // namespace engine
