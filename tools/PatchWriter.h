#pragma once

#include "engine/base/Result.h"
#include "hub/trust/ContentStatement.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tools {

// What `hubkit publish` makes patches from, and how far back it goes.
struct PatchOptions {
    // Published trees of earlier versions besides OUT itself: each a tree (holding
    // <platform>/<channel>/<N>/) or one version folder (holding the app's list).
    std::vector<std::string> previous;
    // A dry run publishes into a scratch tree: this is the tree it stands for, whose version
    // folders count as the published tree's own (the one being published passed over).
    std::string standsFor;
    // Patches from the files of this many of the latest earlier versions; 0 makes none.
    int depth = 3;
    // A patch is kept only when smaller than this fraction of its file.
    double maxRatio = 0.5;
    int level = 9;
};

// One listed file of the version being published.
struct PatchTarget {
    std::string path;    // as listed
    std::string md5;
    std::string source;  // its published bytes
    uint64_t size = 0;
};

// What was written for one app: the index ("<app>.patches.json") and every patch, with their
// SHA-256 and size for the app's statement, by name in the version folder.
struct WrittenPatches {
    std::map<std::string, hub::SignedItem> items;
    size_t patches = 0;
    uint64_t patchBytes = 0;
};

// Writes, into `versionFolder`, a patch for each changed file of `app` from each earlier version
// that the last `depth` earlier version folders hold of it (OUT's others of the same platform and
// channel, and `previous`), where it pays; then the app's patch index, which also lists every
// other file that changed since an earlier version by its size alone. An app without earlier
// versions gets none. Files are written through `write`, the index last, so
// a server sees a patch before any index that offers it.
class PatchWriter {
public:
    using Progress = std::function<void(double fraction)>;
    // Writes one output file whole (the publisher's: a temporary name, then a rename).
    using Writer = std::function<engine::Status(const std::string& path, const std::string& bytes)>;
    static engine::Result<WrittenPatches> Write(const std::string& app, const std::vector<PatchTarget>& files,
                                                const std::string& versionFolder, const PatchOptions& options,
                                                const Writer& write, const Progress& onProgress);
};

} // namespace tools
