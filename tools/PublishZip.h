#pragma once

#include "engine/base/Result.h"

#include <functional>
#include <string>
#include <vector>

namespace tools {

// One entry of a package being written: a folder (name ends with "/", no source) or a file
// read from `source`.
struct PublishZipItem {
    std::string name;
    std::string source;
    bool executable = false;
};

// Writes a zip package whose bytes depend only on the items and the files' contents: entries in
// the order given (callers sort them), one fixed time stamp, fixed Unix attributes, deflate at
// level 6 for every file (zlib falls back to stored blocks for data that does not shrink), and no
// extra fields. libzip writes under a temporary name and
// renames on success, so readers of `target` never see half a package. `onProgress` (0..1) is
// called on the calling thread while the package is written.
engine::Status WritePublishZip(const std::string& target, const std::vector<PublishZipItem>& items,
                               const std::function<void(double)>& onProgress);

} // namespace tools
