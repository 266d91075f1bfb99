#pragma once

#include "engine/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hub {

// The target file of a download. A download request creates it and closes it in Dispose(); its
// body receivers share it and write at the offsets they own, so one file takes the blocks of a
// ranged download in any order. Every write is positioned, which makes a seek and a write one
// step. Main thread only.
class DownloadFile {
    struct PrivateTag {};

public:
    // Deletes whatever file is at `path`, creates it empty and opens it for writing: a download
    // never appends to an older file.
    static engine::Result<std::shared_ptr<DownloadFile>> Create(const std::string& path);

    DownloadFile(PrivateTag, std::string path, int fd);
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    // Writes all `length` bytes at `offset`; fails when the file is closed or the system refuses
    // (a full disk).
    engine::Status WriteAt(int64_t offset, const uint8_t* data, size_t length);
    // Idempotent. Fails when the system reports a failure as it closes.
    engine::Status Close();

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace hub
