#include "hub/net/FileWriter.h"
#include "engine/base/FileDescriptor.h"

#include "engine/thread/ThreadPool.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace hub {
namespace {

// Buffers kept for reuse: a fresh piece would fault in new pages for every megabyte of the file.
constexpr size_t kSpareBuffers = 4;

engine::Error Stopped() { return engine::Fail("the file's writer has been stopped", engine::ErrorKind::Io); }

// The writer threads of every file. They only wait on the disk, so they are kept apart from the
// computing pool: a busy processor does not hold a download's bytes back, nor a slow disk a
// computation. Kept for the life of the process, like the shared pool.
engine::ThreadPool& Writers() {
    static auto* writers = new engine::ThreadPool(FileWriter::kWriterThreads, "FileWriter");
    return *writers;
}

} // namespace

engine::Status WriteFullyAt(int fd, const std::string& path, int64_t offset, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int code = n < 0 ? errno : ENOSPC;
            return engine::FailErrno("Cannot write " + path, engine::ErrorKind::Io, code);
        }
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return {};
}

struct FileWriter::State {
    WriteStep write;
    std::mutex mutex;
    std::condition_variable changed;  // callers wait for room, for the queue to drain, for the piece in hand
    std::deque<Piece> queue;
    std::vector<std::vector<uint8_t>> spare;  // buffers of written pieces, for the next ones
    size_t queued = 0;                        // bytes queued or being written
    int64_t written = 0;
    engine::Status failure;
    bool discarded = false;
    bool scheduled = false;  // a turn of this file is in the writers' queue or running
    bool writing = false;    // a writer thread is inside the write step

    // Under the lock: forgets the pieces not yet taken. The one being written is still counted
    // until its write returns.
    void DropQueue() {
        for (Piece& piece : queue) queued -= piece.bytes.size();
        queue.clear();
    }
};

FileWriter::FileWriter(WriteStep write) : state_(std::make_shared<State>()) { state_->write = std::move(write); }

FileWriter::~FileWriter() { Discard(); }

engine::Status FileWriter::Write(int64_t offset, const uint8_t* data, size_t length) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.discarded) return Stopped();
    if (length == 0) return s.failure;
    s.changed.wait(lock, [&] { return s.queued < kQueueLimit || !s.failure; });
    if (!s.failure) return s.failure;
    s.queued += length;
    while (length > 0) {
        // A writer takes only the front piece, and only under the lock, so the last one may grow.
        Piece* last = s.queue.empty() ? nullptr : &s.queue.back();
        bool continues = last && last->offset + static_cast<int64_t>(last->bytes.size()) == offset &&
                         last->bytes.size() < last->bytes.capacity();
        if (!continues) {
            Piece piece;
            piece.offset = offset;
            if (!s.spare.empty()) {
                piece.bytes = std::move(s.spare.back());
                s.spare.pop_back();
            }
            piece.bytes.reserve(kPieceSize);
            s.queue.push_back(std::move(piece));
            last = &s.queue.back();
        }
        size_t take = std::min(length, last->bytes.capacity() - last->bytes.size());
        last->bytes.insert(last->bytes.end(), data, data + take);
        data += take;
        offset += static_cast<int64_t>(take);
        length -= take;
    }
    const bool schedule = !s.scheduled;
    s.scheduled = true;
    lock.unlock();
    if (schedule) Writers().Submit([state = state_] { Turn(state); });
    return {};
}

// One turn of a file on a writer thread: writes the front piece, then queues the file's next turn
// behind the other files' if more is waiting.
void FileWriter::Turn(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    if (s.discarded || s.queue.empty()) {
        s.scheduled = false;
        s.changed.notify_all();
        return;
    }
    Piece piece = std::move(s.queue.front());
    s.queue.pop_front();
    s.writing = true;
    lock.unlock();
    engine::Status written = s.write(piece.offset, piece.bytes.data(), piece.bytes.size());
    lock.lock();
    s.writing = false;
    s.queued -= piece.bytes.size();
    if (written) {
        s.written += static_cast<int64_t>(piece.bytes.size());
    } else if (s.failure) {
        // Nothing after a failed piece is written: the file has a hole where it failed.
        s.failure = std::move(written);
        s.DropQueue();
    }
    if (s.spare.size() < kSpareBuffers) {
        piece.bytes.clear();
        s.spare.push_back(std::move(piece.bytes));
    }
    const bool more = !s.discarded && !s.queue.empty();
    if (!more) s.scheduled = false;
    s.changed.notify_all();
    lock.unlock();
    if (more) Writers().Submit([state] { Turn(state); });
}

engine::Status FileWriter::Flush() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.queued == 0; });
    return s.failure;
}

void FileWriter::Discard() {
    State& s = *state_;
    WriteStep dropped;
    {
        std::unique_lock lock(s.mutex);
        if (s.discarded) return;
        s.discarded = true;
        s.DropQueue();
        s.changed.wait(lock, [&] { return !s.writing; });
        // No writer calls the step again: whatever it holds goes here, on the caller's thread.
        dropped = std::move(s.write);
    }
}

int64_t FileWriter::writtenBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

bool FileWriter::busy() const {
    std::lock_guard lock(state_->mutex);
    // A turn still queued for a discarded file only finds that out and ends.
    return state_->scheduled && !state_->discarded;
}

unsigned FileWriter::writerThreads() { return Writers().threadCount(); }

} // namespace hub
