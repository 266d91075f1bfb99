#pragma once

#include "engine/base/Result.h"

#include <string>
#include <vector>

namespace tools {

// One file of a built folder: its path under the output root ("mainapp/mainapp_font.abpack")
// and its bytes.
struct BundleFile {
    std::string path;
    std::string bytes;
};

// Makes the bundles a folder description describes, and the folder's manifest bundle, in memory.
// Files the description names are read relative to the description's own folder. Every bundle is
// read back before it is accepted: each asset must decode and every asset a description names
// must be in the bundle or in one of its dependencies. The error says what is wrong.
engine::Result<std::vector<BundleFile>> BuildBundleFolder(const std::string& descriptionPath);

// Writes the files under `outRoot`, each through a temporary name; a file whose bytes are
// already there is left untouched.
engine::Status WriteBundleFiles(const std::string& outRoot, const std::vector<BundleFile>& files);

} // namespace tools
