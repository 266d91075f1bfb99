#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hub {

// Digests of files this process took while it wrote them (a download hashes its bytes as they
// stream to disk), so that a later check of the same bytes compares the recorded digest instead
// of reading the file again. A record holds only while the file is as it was recorded: it is
// bound to the file's identity (device, inode, size and modification time) when recorded, and a
// file that was replaced, rewritten or resized since no longer matches it and is hashed as any
// other. Files this process did not write are never found here. Downloads record what they
// hashed on the way in, extractions every file they unpacked. Any thread.
struct KnownDigest {
    std::string md5;     // 32 lower-case hexadecimal digits
    std::string sha256;  // 64 of them, or empty when it was not taken
    int64_t size = 0;
};

class KnownDigests {
public:
    // Records the digests of the file at `path` as it is now; a file that cannot be looked at is
    // not recorded.
    static void Record(const std::string& path, const std::string& md5, const std::string& sha256 = {});
    // Files whose stat was taken once their bytes were written (an extraction's, many at once).
    struct Written {
        std::string path;
        std::string md5;
        struct stat info;
    };
    static void Record(std::vector<Written> files);
    // The recorded digests of `path`, while the file there is still the one recorded.
    static std::optional<KnownDigest> Find(const std::string& path);
    // The same for a file whose stat (`now`) the caller has already taken.
    static std::optional<KnownDigest> Find(const std::string& path, const struct stat& now);
    // True when nothing is recorded, so a check of many files can skip looking at all.
    static bool Empty();
    static void Clear();
    // The file at `from` is now at `to` (a rename keeps its identity).
    static void Moved(const std::string& from, const std::string& to);
    static void Forget(const std::string& path);
    // Checks that found a record so far, in this process: a check that used one read nothing.
    static uint64_t found();
};

} // namespace hub
