#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

// Binary patches between two versions of a file: one zstd frame compressed with the earlier
// version as its prefix (zstd's dictionary mode) and long-distance matching over a window that
// reaches back over both files, so what the two share costs a few bytes per match. Made by
// `hubkit publish`, applied by the updater on a worker thread.
class DeltaPatch {
public:
    // Files at least this long are mapped read-only rather than read whole, so an apply takes the
    // page cache, not the heap, for a large earlier version and a large patch.
    static constexpr int64_t kMapAtLeast = 64 << 20;

    struct Settings {
        int level = 9;
        // A patch larger than this fraction of the new file is not made: it would save too
        // little over fetching the file whole.
        double maxRatio = 0.5;
    };

    // The patch that turns the bytes of `oldFile` into those of `newFile`; nullopt when it would
    // not be under maxRatio of the new file. An error when a file cannot be read.
    static engine::Result<std::optional<std::string>> Make(const std::string& oldFile, const std::string& newFile,
                                                          const Settings& settings);
    static engine::Result<std::optional<std::string>> Make(std::string_view oldBytes, std::string_view newBytes,
                                                          const Settings& settings);

    // Applies the patch file `patchFile` to `oldFile` into `outFile`, which is made anew (the
    // caller writes it under a temporary name and renames it once it has checked it). The result
    // must be exactly `targetSize` bytes: a patch that declares another size, or would decode
    // past it, fails before or at that point, so a patch cannot make more than `targetSize`
    // bytes of disk or memory. The space is taken on disk first, so a full disk fails the call
    // rather than the process. Answers the MD5 of what was written.
    static engine::Result<std::string> Apply(const std::string& oldFile, const std::string& patchFile,
                                             const std::string& outFile, int64_t targetSize);
};

} // namespace hub
