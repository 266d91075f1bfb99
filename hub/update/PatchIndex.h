#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace hub {

// The patches a version folder offers for an app's changed files: "<app>.patches.json" beside
// its file list, written by `hubkit publish` from the earlier versions it was shown. For each
// listed path that changed since one of them (or is new) it names the file's digest and size in
// this version and, by the digest of an earlier version, a zstd patch that turns that version
// into this one (made with the earlier file as its prefix), with the patch's size and SHA-256; a
// file whose patches would not pay has an empty "from", its size telling what it costs whole:
//
//   {"format": "hubkit-patches", "formatVersion": 1, "app": "mainapp",
//    "files": {"mainapp/ui.bundle": {"md5": "<to>", "size": 52428800,
//              "from": {"<from>": {"sha256": "...", "size": 524611}, ...}}, ...}}
//
// The patch itself is "patches/<app>/<from>-<to>.zst" in the version folder. The file list is
// unchanged by it, so a hub that knows nothing of patches updates exactly as before. Members the
// reader does not know are ignored.
struct PatchIndex {
    static constexpr const char* kFormat = "hubkit-patches";
    // The index is read up to this size; an app with more changed files than fit has a longer
    // index refused, and fetches its files whole.
    static constexpr int64_t kMaxBytes = 16 << 20;

    struct Patch {
        std::string sha256;
        int64_t size = 0;
        bool operator==(const Patch&) const = default;
    };
    struct Target {
        std::string md5;
        int64_t size = 0;
        std::map<std::string, Patch> from;  // by the earlier version's md5
        bool operator==(const Target&) const = default;
    };

    std::string app;
    std::map<std::string, Target> files;  // by listed path

    // "<app>.patches.json" and "patches/<app>/<from>-<to>.zst", in the version folder.
    static std::string FileName(const std::string& app);
    static std::string PatchName(const std::string& app, const std::string& fromMd5, const std::string& toMd5);

    std::string Json() const;
    // An index whose every member has its type: an app name, listable paths, md5 digests of 32
    // lower-case hex digits (a patch never from the file's own digest), SHA-256 digests, sizes of
    // 0 or more. An error says what is wrong.
    static engine::Result<PatchIndex> Parse(std::string_view json);
};

} // namespace hub
