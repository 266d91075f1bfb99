#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace hub {

// How far an extraction has come. Bytes are uncompressed bytes written; entries count files
// (folders are created before any file is written and are not counted).
struct ZipProgress {
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    uint64_t entriesDone = 0;
    uint64_t entriesTotal = 0;
    // 0..1 by bytes; 1 for a package without content.
    float Fraction() const { return bytesTotal == 0 ? 1.0f : static_cast<float>(double(bytesDone) / double(bytesTotal)); }
};

struct ZipResult {
    bool ok = false;
    std::string error;     // what failed, naming the package and the entry; empty when ok
    uint64_t entries = 0;  // files written
    uint64_t bytes = 0;    // uncompressed bytes written
    explicit operator bool() const { return ok; }
};

// Whether the files are flushed to storage before they take their final names. Durable is the
// default: after a power cut a file under its final name is complete. Fast skips the flush, for
// throwaway trees.
enum class ZipDurability { Durable, Fast };

// Unpacks a zip package into a folder. Meant for worker threads: it touches no engine object
// and never throws; every failure comes back as a ZipResult.
//
// Safety: the whole central directory is checked before anything is written. A package with an
// entry that is absolute, contains "..", an empty segment or a backslash, is a link or any other
// special file, is encrypted, or whose name clashes with another entry's temporary name is
// refused as a whole. Folders inside the target that turn out to be links are refused too, so
// nothing is written outside the target folder.
//
// Crash consistency: every file is first written under a temporary name in its own folder
// ("." + name + ".part"). Only when all of them are written and their checksums hold are they
// flushed to storage and renamed over their final names; after any failure the temporary files
// are removed and no final name has changed. A file under its final name is therefore always
// either the old one or the complete new one, whenever the process dies. A re-run replaces
// temporary files left by a killed run.
class ZipExtractor {
public:
    struct Options {
        // Worker threads for the entries: 0 picks from the machine (at most 8), 1 unpacks on the
        // calling thread only.
        unsigned threads = 0;
        ZipDurability durability = ZipDurability::Durable;
        // Called on the extracting threads, one call at a time, with non-decreasing values; the
        // value with everything done comes once, after the files are in place, as the last call
        // of a successful extraction. Keep it short: post the values to the main thread and return.
        std::function<void(const ZipProgress&)> onProgress;
        // When set and raised, the extraction stops at the next buffer and fails with "cancelled".
        const std::atomic<bool>* stop = nullptr;
    };

    static ZipResult Extract(const std::string& archivePath, const std::string& targetFolder);
    static ZipResult Extract(const std::string& archivePath, const std::string& targetFolder, const Options& options);

    // The temporary name an entry is written under before it is renamed into place.
    static std::string TemporaryName(const std::string& entryPath);
};

} // namespace hub
