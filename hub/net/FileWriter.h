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
// kPieceSize; a piece holds only the bytes it carries), so a sequential file is written
// sequentially.
//
// A writer may also hash what it writes: the hash step sees every piece once, in the order they
// were queued, like the write step. The two run on different writer threads at once, each a piece
// at a time (the hash of a piece beside the write of the one before it), so a file arrives at the
// speed of the slower of the two rather than of both in turn. A piece that is all there is queued
// of its file (a small file, or one that arrives slower than the disk takes it) is hashed and then
// written in one turn, which spares a second thread's hand-over per piece; while one lane is busy,
// the other starts only on a whole piece, so chunks join into pieces rather than go one by one. A file has at most one
// write and one hash in hand at a time; after each piece a lane goes to the back of the writers'
// queue, so many files share the writers in turn and a file's pieces never overtake each other.
//
// The queue holds kQueueLimit bytes at most: a disk slower than the link holds the caller back
// rather than piling the file up in memory. The first failure is kept; from then on nothing more
// is written, and every later call answers it, so a failed write always reaches the caller.
//
// Flush waits until the steps have taken every queued piece (written into the page cache:
// durability is the caller's business); Discard drops the queue and waits for the pieces in
// hand: once it returns the steps are never called again. Every member but the steps runs on the
// caller's thread, one caller at a time.
class FileWriter {
public:
    // Writes one piece on a writer thread.
    using WriteStep = std::function<engine::Status(int64_t offset, const uint8_t* data, size_t length)>;
    // Hashes one piece on a writer thread.
    using HashStep = std::function<void(const uint8_t* data, size_t length)>;

    static constexpr size_t kPieceSize = 1u << 20;
    static constexpr size_t kQueueLimit = 16u << 20;
    // The writer threads of the process, shared by every file.
    static constexpr unsigned kWriterThreads = 4;

    // Without a hash step, the pieces are only written.
    explicit FileWriter(WriteStep write, HashStep hash = nullptr);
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
        bool written = false;
        bool hashed = false;
    };
    // What a turn on a writer thread does: one lane's next piece, or (Both) a piece that is all
    // there is queued, hashed and then written.
    enum class Lane { Write, Hash, Both };
    // What the writer threads share with the file; a turn still queued when the file goes keeps
    // it alive, finds it discarded and ends.
    struct State;
    static void Turn(const std::shared_ptr<State>& state, Lane lane);
    static void Schedule(const std::shared_ptr<State>& state, Lane lane);

    std::shared_ptr<State> state_;
};

} // namespace hub
