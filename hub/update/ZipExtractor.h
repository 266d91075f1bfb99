#pragma once

#include "engine/base/Result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// What an unpacking wrote. A failure's message names the package and the entry.
struct ZipStats {
    uint64_t entries = 0;  // files written
    uint64_t bytes = 0;    // uncompressed bytes written
};
using ZipResult = engine::Result<ZipStats>;

// Whether the files are flushed to storage before they take their final names. Durable is the
// default: after a power cut a file under its final name is complete. Only the package's own
// files and folders are flushed (fdatasync and fsync, spread over the threads), never the whole
// file system, so other programs' unsaved writes do not hold an extraction up. Fast skips the
// flush, for throwaway trees.
enum class ZipDurability { Durable, Fast };

// Unpacks a zip package into a folder. Meant for worker threads: it touches no engine object
// and never throws; every failure comes back as a ZipResult.
//
// Safety: the whole central directory is checked before anything is written. A package with an
// entry that is absolute, contains "..", an empty segment or a backslash, is a link or any other
// special file, is encrypted, is a folder that holds data, lies outside the allowed folders, or
// whose name clashes with another entry's temporary name is refused as a whole. Folders inside
// the target that turn out to be links are refused too, so nothing is written outside the target
// folder.
//
// Size: a package is refused before anything is written unless the target's file system has room
// for the uncompressed sizes its directory declares, plus a margin; an entry whose data grows past
// its declared size fails the extraction before the excess is written. Together these bound what
// a package can write by what it declares, however well its data compresses.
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
        // Worker threads for the entries and the flushes: 0 picks from the machine (at most 8; a
        // small package is unpacked on one thread but still flushed on as many), 1 does everything
        // on the calling thread only.
        unsigned threads = 0;
        ZipDurability durability = ZipDurability::Durable;
        // Called on the extracting threads, one call at a time, with non-decreasing values; the
        // value with everything done comes once, after the files are in place, as the last call
        // of a successful extraction. Keep it short: post the values to the main thread and return.
        std::function<void(const ZipProgress&)> onProgress;
        // When set and raised, the extraction stops at the next buffer and fails with "cancelled".
        const std::atomic<bool>* stop = nullptr;
        // Top-level folders of the target that the entries may lie in ("level4", "level4bytes",
        // "level4raw"; a trailing "/" is allowed). A package with any entry elsewhere, a file at
        // the top level included, is refused as a whole. Empty: anywhere inside the target.
        std::vector<std::string> allowedFolders;
        // Room the target's file system must have beyond the declared uncompressed sizes: this
        // percentage of them plus this many bytes. The default (5% and 16 MiB) covers folders,
        // file-system overhead and other writers while the package is unpacked.
        uint32_t spaceMarginPercent = 5;
        uint64_t spaceMarginBytes = 16ull << 20;
        // Called once, on the thread that called Extract and before any worker starts, when the
        // package has passed every check that can be made without writing (directory, allowed
        // folders, folders and files in the way, free space) and before the first folder or file
        // is created. A refused package never reaches it. A failure it returns ends the
        // extraction with that error before anything is written. The data's checksums are only
        // known as the files are unpacked, after this call: a package with damaged data still
        // fails after it, though with no final name changed.
        std::function<engine::Status()> beforeFirstWrite;
        // Whether the digest of every file is taken as it is written and kept in KnownDigests
        // once the file is in place, for the check that follows in the same run: that check then
        // need not read every file back.
        bool recordDigests = true;
    };

    static ZipResult Extract(const std::string& archivePath, const std::string& targetFolder);
    static ZipResult Extract(const std::string& archivePath, const std::string& targetFolder, const Options& options);

    // The temporary name an entry is written under before it is renamed into place.
    static std::string TemporaryName(const std::string& entryPath);
};

} // namespace hub
