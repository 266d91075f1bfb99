#pragma once

#include "engine/base/Result.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <memory>
#include <vector>

namespace hub {

// Writes `length` bytes at `offset` of the open file `fd` whole, retrying short writes; `path`
// names the file in the error.
engine::Status WriteFullyAt(int fd, const std::string& path, int64_t offset, const uint8_t* data, size_t length);

// Puts one download's bytes on its disk from the process's writer threads (a few, shared by every
// file being downloaded), so the frame loop that receives them only copies each chunk into a
// queue and goes on receiving while the disk takes the last ones. The pieces are written one at a
// time, in the order they were queued (a piece that continues the one before it joins it, up to
// kPieceSize), so a sequential file is written sequentially and whatever the write step computes
// over the bytes (a digest) sees them in order. A file has at most one piece in hand on one writer
// thread at a time; after each piece it goes to the back of the writers' queue, so many files
// share the writers in turn and a file's pieces never overtake each other.
//
// The queue holds kQueueLimit bytes at most: a disk slower than the link holds the caller back
// rather than piling the file up in memory. The first failure is kept; from then on nothing more
// is written, and every later call answers it, so a failed write always reaches the caller.
//
// Flush waits until the write step has written every queued piece (into the page cache:
// durability is the caller's business); Discard drops the queue and waits for the piece being
// written: once it returns the write step is never called again. Every member but the write step
// runs on the caller's thread, one caller at a time.
class FileWriter {
public:
    // Writes one piece on a writer thread.
    using WriteStep = std::function<engine::Status(int64_t offset, const uint8_t* data, size_t length)>;

    static constexpr size_t kPieceSize = 1u << 20;
    static constexpr size_t kQueueLimit = 16u << 20;
    // The writer threads of the process, shared by every file.
    static constexpr unsigned kWriterThreads = 4;

    explicit FileWriter(WriteStep write);
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    // Discards what is still queued.
    ~FileWriter();

    // Queues a copy of the bytes; fails once a write has failed or the writer was discarded.
    engine::Status Write(int64_t offset, const uint8_t* data, size_t length);
    // Waits until everything queued has been written; the first failure, if any.
    engine::Status Flush();
    // Drops what is queued and waits for the piece being written. Idempotent.
    void Discard();

    // Bytes the write step has written so far.
    int64_t writtenBytes() const;
    // True while the writer threads have work of this file queued or in hand.
    bool busy() const;

    // Threads the writers have started so far in this process (at most kWriterThreads).
    static unsigned writerThreads();

private:
    struct Piece {
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    // What the writer threads share with the file; a turn still queued when the file goes keeps
    // it alive, finds it discarded and ends.
    struct State;
    static void Turn(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace hub
