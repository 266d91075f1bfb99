#pragma once

#include "engine/base/Result.h"

#include <string>

namespace tools {

// Keeps a second run off a data folder that a run is using: both would extract, update and write
// the store at once and break each other. The lock is flock(2) on "hubkit.lock" in the data
// folder, which holds the holder's process id for the message a second run prints; the kernel
// drops it when the holder ends, however it ends, so a killed run never leaves the folder locked.
class DataFolderLock {
public:
    // The lock, or why it cannot be had ("... is in use by another hubkit run (pid N)").
    static engine::Result<DataFolderLock> Take(const std::string& dataFolder);

    DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataFolderLock& operator=(DataFolderLock&&) = delete;
    DataFolderLock(const DataFolderLock&) = delete;
    ~DataFolderLock();

    static constexpr const char* kFileName = "hubkit.lock";

private:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace tools
