#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hub {

// Digests of files this process took while it wrote them (a download hashes its bytes as they
// stream to disk), so that a later check of the same bytes compares the recorded digest instead
// of reading the file again. A record holds only while the file is as it was recorded: it is
// bound to the file's identity (device, inode, size and modification time) when recorded, and a
// file that was replaced, rewritten or resized since no longer matches it and is hashed as any
// other. Files this process did not write are never found here. Any thread.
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
    // The recorded digests of `path`, while the file there is still the one recorded.
    static std::optional<KnownDigest> Find(const std::string& path);
    // The file at `from` is now at `to` (a rename keeps its identity).
    static void Moved(const std::string& from, const std::string& to);
    static void Forget(const std::string& path);
    // Checks that found a record so far, in this process: a check that used one read nothing.
    static uint64_t found();
};

} // namespace hub
