#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace hub {

// The SHA-256 digest and the exact size of one file a statement names.
struct SignedItem {
    std::string sha256;  // 64 lower-case hexadecimal digits
    int64_t size = 0;
    bool operator==(const SignedItem&) const = default;
};

// What an app's content is in one version folder, as its publisher signed it: the statement
// that `hubkit publish --sign-key` writes beside the app's file list as "<app>.txt.sig" (the
// JSON below, in a signed Envelope). It binds the role (which app, platform, channel and version
// folder), a content version that only grows per app and channel, an expiry, and the digest and
// size of the list, of every listed file, of every package and of every package description:
//
//   {"format": "hubkit-content", "formatVersion": 1,
//    "app": "mainapp", "platform": "android", "channel": "test", "folder": 1,
//    "contentVersion": 3, "expires": "2030-01-31T00:00:00Z",
//    "list": {"sha256": "...", "size": 812},
//    "files": {"mainapp/ui.abpack": {"sha256": "...", "size": 4096}, ...},
//    "packages": {"mainapp.zip": {...}, ...},
//    "descriptions": {"mainapp.zip.txt": {...}, ...},
//    "patches": {"mainapp.patches.json": {...}, "patches/mainapp/<from>-<to>.zst": {...}, ...}}
//
// "patches" (the patch index and every patch it offers, by path in the version folder) is there
// only when the version folder offers patches; a statement without it reads as before, and a hub
// that knows nothing of patches ignores it. Members the reader does not know are ignored, so a later format can add some.
struct ContentStatement {
    static constexpr const char* kPayloadType = "application/vnd.hubkit.content+json";
    static constexpr const char* kFormat = "hubkit-content";

    std::string app;
    std::string platform;  // "android" | "ios"
    std::string channel;   // "test" | "production"
    int folder = 0;        // the version folder
    int64_t contentVersion = 0;
    int64_t expiresMs = 0;  // milliseconds since 1970, UTC
    SignedItem list;
    std::map<std::string, SignedItem> files;         // by path in the data folder
    std::map<std::string, SignedItem> packages;      // by file name in the version folder
    std::map<std::string, SignedItem> descriptions;  // "<package>.txt"
    std::map<std::string, SignedItem> patches;       // "<app>.patches.json" and "patches/<app>/..."

    // "<app>.txt.sig": beside the list on the server and in the data folder.
    static std::string FileName(const std::string& app);

    std::string Json() const;
    // A statement whose every member has its type and range: an app name, a known platform and
    // channel, a folder and content version of at least 1, an expiry as above, digests of 64 hex
    // digits and sizes of 0 or more, listable paths. An error says what is wrong.
    static engine::Result<ContentStatement> Parse(std::string_view json);

    // "2030-01-31T00:00:00Z" and back (whole seconds, UTC only).
    static std::string TimeText(int64_t epochMs);
    static engine::Result<int64_t> ParseTime(std::string_view text);
};

// SHA-256 of bytes and of a file, as 64 lower-case hexadecimal digits. A file's is read in
// chunks; its size comes with it.
std::string Sha256Of(std::string_view bytes);
engine::Result<SignedItem> Sha256OfFile(const std::string& path);
// ok when `bytes` are the item's; otherwise "<what> is N bytes, signed M" or "... does not match
// its signed sha256".
engine::Status CheckSigned(std::string_view what, std::string_view bytes, const SignedItem& item);
// The same for a file: one this process downloaded whole and that is still as it was written is
// checked with the SHA-256 its download took (KnownDigests); any other is read.
engine::Status CheckSignedFile(const std::string& path, const SignedItem& item);

} // namespace hub
