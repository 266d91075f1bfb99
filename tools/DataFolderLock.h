#pragma once

#include "engine/base/Result.h"
#include "engine/base/FileDescriptor.h"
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

    DataFolderLock(DataFolderLock&& other) noexcept = default;
    DataFolderLock& operator=(DataFolderLock&&) = delete;
    DataFolderLock(const DataFolderLock&) = delete;

    static constexpr const char* kFileName = "hubkit.lock";

private:
    explicit DataFolderLock(engine::FileDescriptor fd) : fd_(std::move(fd)) {}
    // Closing it drops the lock.
    engine::FileDescriptor fd_;
};

} // namespace tools
