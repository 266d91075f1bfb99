#pragma once

#include "engine/base/FileDescriptor.h"
#include "engine/base/Result.h"
#include "hub/base/FileDigests.h"
#include "hub/net/FileWriter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hub {

// Which digests a download takes of its bytes as they go to disk (see DownloadFile::Create).
enum class DownloadDigests { None, Md5, Md5AndSha256 };

// The target file of a download. A download request creates it and closes it in Dispose(); its
// body receivers share it and write at the offsets they own, so one file takes the blocks of a
// ranged download in any order. Every write is positioned, which makes a seek and a write one
// step. The writes themselves happen on the process's writer threads (FileWriter), in the order
// they were made, so the frame loop goes on receiving while the disk works; a write that fails is
// reported by the next write, by Flush and by Close. Main thread only.
class DownloadFile {
    struct PrivateTag {};

public:
    // Deletes whatever file is at `path`, creates it empty and opens it for writing: a download
    // never appends to an older file. With `digests`, the writer threads hash the bytes beside
    // writing them, and a file written from its first byte to its last in order and closed
    // cleanly leaves its digests in KnownDigests, so the check that follows does not read it back
    // (a write out of order, as the blocks of a ranged download, gives up the digests).
    static engine::Result<std::shared_ptr<DownloadFile>> Create(const std::string& path,
                                                                DownloadDigests digests = DownloadDigests::None);

    DownloadFile(PrivateTag, std::string path, engine::FileDescriptor fd, DownloadDigests digests);
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_.valid(); }

    // Queues all `length` bytes for `offset`; fails when the file is closed or an earlier write
    // was refused (a full disk).
    engine::Status WriteAt(int64_t offset, const uint8_t* data, size_t length);
    // Waits until every queued byte is written; fails when a write was refused.
    engine::Status Flush();
    // Writes what is queued, then closes. Idempotent. Fails when a write was refused or the
    // system reports a failure as it closes.
    engine::Status Close();
    // Drops what is queued, waits for the write under way and closes: nothing is written to the
    // file once it returns. For a download that failed or was cancelled. Idempotent.
    void Discard();

    // Bytes the writers have written so far.
    int64_t writtenBytes() const { return writer_.writtenBytes(); }
    // True while the writer threads have bytes of this file queued or in hand.
    bool writerBusy() const { return writer_.busy(); }

private:
    engine::Status CloseDescriptor();

    // The digests of the bytes, in order, taken on the writer threads.
    struct Digests {
        Md5Stream md5;
        std::unique_ptr<Sha256Stream> sha256;
        int64_t next = 0;     // main thread: where the next write must start to continue in order
        bool inOrder = true;  // main thread
    };

    std::string path_;
    // Declared before the writer, so the writer is gone before the descriptor closes and the
    // digests go.
    engine::FileDescriptor fd_;
    std::unique_ptr<Digests> digests_;
    FileWriter writer_;
};

} // namespace hub
