#pragma once

#include "engine/base/Result.h"
#include "engine/base/FileDescriptor.h"
#include "engine/base/Result.h"
#include "hub/net/FileWriter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hub {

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
    // never appends to an older file.
    static engine::Result<std::shared_ptr<DownloadFile>> Create(const std::string& path);

    DownloadFile(PrivateTag, std::string path, engine::FileDescriptor fd);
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

    std::string path_;
    // Declared before the writer, so the writer is gone before the descriptor closes.
    engine::FileDescriptor fd_;
    FileWriter writer_;
};

} // namespace hub
