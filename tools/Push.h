#pragma once

#include "engine/base/Result.h"
#include "tools/S3Client.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

// What a published file is to the clients and caches that read it, which sets when it is uploaded
// and how long a CDN may keep it.
enum class PushKind {
    ListedFile,     // a loose file of a version folder: the hub asks for it by its digest
    Package,        // <package>.zip and its description <package>.zip.txt: one URL for every content
    Statement,      // <app>.txt.sig
    List,           // <app>.txt
    Configuration,  // a .json outside the version folders (the remote configuration, the ads')
    Other,          // anything else outside the version folders
};

// The order of the uploads: every file a list or statement may name, then the statements, then
// the lists (each statement thus lands before its list), then the configurations that point at
// the rest. Each group is finished before the next begins.
int PushPhase(PushKind kind);
PushKind ClassifyPublishedPath(const std::string& relative);
// The headers a CDN keeps by: "public, max-age=31536000, immutable" for listed files, whose URL
// changes with their digest; "no-cache" (a CDN asks the store whether its copy is current, a
// 304 when it is) for packages and descriptions, which keep their URL across contents; "no-cache",
// or "public, max-age=N" with `listMaxAge` >= 0, for lists, statements and everything else.
std::string CacheControlFor(PushKind kind, int listMaxAge);
std::string ContentTypeFor(const std::string& relative);

struct PushOptions {
    std::string dir;       // a published tree (hubkit publish's OUT)
    std::string to;        // s3://BUCKET/PREFIX
    S3Store store;         // endpoint, region, addressing; credentials are found by Push
    int listMaxAge = -1;   // -1: "no-cache"
    int jobs = 8;          // objects uploaded at once
    int64_t multipartThreshold = 64ll << 20;  // larger files go in a multipart upload
    int64_t partSize = 16ll << 20;            // at least 5 MiB (the store's least part but the last)
    int partJobs = 4;                         // parts of one file uploaded at once
    bool verbose = false;  // a line per object uploaded
};

struct PushSummary {
    int uploaded = 0;
    int unchanged = 0;
    int64_t bytes = 0;     // uploaded
    double seconds = 0;
};

// Pushes the tree: lists the store under the prefix, uploads in PushPhase order what is not there
// with the same size and MD5, and stops at the first object the store refuses (nothing of a later
// phase is uploaded then, so no list names an object the store lacks). `onProgress(done, total)`
// counts bytes and is called from worker threads, one call at a time; `onLine` takes the
// --verbose lines.
class Pusher {
public:
    using Progress = std::function<void(int64_t done, int64_t total)>;
    using Lines = std::function<void(const std::string&)>;
    static engine::Result<PushSummary> Run(const PushOptions& options, const Progress& onProgress, const Lines& onLine);
};

} // namespace tools
