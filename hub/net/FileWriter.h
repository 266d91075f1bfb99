#pragma once

#include "engine/base/Result.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hub {

// Writes `length` bytes at `offset` of the open file `fd` whole, retrying short writes; `path`
// names the file in the error.
engine::Status WriteFullyAt(int fd, const std::string& path, int64_t offset, const uint8_t* data, size_t length);

// Puts one download's bytes on its disk from a thread of its own, so the frame loop that receives
// them only copies each chunk into a queue and goes on receiving while the disk takes the last
// ones. The pieces are written one at a time, in the order they were queued (a piece that
// continues the one before it joins it, up to kPieceSize), so a sequential file is written
// sequentially and whatever the write step computes over the bytes (a digest) sees them in order.
//
// The queue holds kQueueLimit bytes at most: a disk slower than the link holds the caller back
// rather than piling the file up in memory. The first failure is kept; from then on nothing more
// is written, and every later call answers it, so a failed write always reaches the caller.
//
// The thread starts with the first piece. Flush waits until the write step has written every
// queued piece (into the page cache: durability is the caller's business); Discard drops the
// queue, waits for the piece being written, and ends the thread: once it returns nothing more is
// written. Every member but the write step runs on the caller's thread, one caller at a time.
class FileWriter {
public:
    // Writes one piece on the writer's thread.
    using WriteStep = std::function<engine::Status(int64_t offset, const uint8_t* data, size_t length)>;

    static constexpr size_t kPieceSize = 1u << 20;
    static constexpr size_t kQueueLimit = 16u << 20;

    explicit FileWriter(WriteStep write);
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    // Discards what is still queued.
    ~FileWriter();

    // Queues a copy of the bytes; fails once a write has failed or the writer was discarded.
    engine::Status Write(int64_t offset, const uint8_t* data, size_t length);
    // Waits until everything queued has been written; the first failure, if any.
    engine::Status Flush();
    // Drops what is queued, waits for the piece being written and ends the thread. Idempotent.
    void Discard();

    // Bytes the write step has written so far.
    int64_t writtenBytes() const;
    // True while the writer's thread is alive.
    bool threadRunning() const;

private:
    struct Piece {
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void DropQueue();

    WriteStep write_;
    mutable std::mutex mutex_;
    std::condition_variable work_;     // the thread waits for pieces
    std::condition_variable changed_;  // callers wait for room or for the queue to drain
    std::deque<Piece> queue_;
    std::vector<std::vector<uint8_t>> spare_;  // buffers of written pieces, for the next ones
    size_t queued_ = 0;                        // bytes queued or being written
    int64_t written_ = 0;
    engine::Status failure_;
    bool discarded_ = false;
    std::thread thread_;
};

} // namespace hub
