#include "hub/net/FileWriter.h"
#include "engine/base/FileDescriptor.h"

#include "engine/thread/ThreadPool.h"

#include <cerrno>
#include <cstring>
#include <optional>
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
    HashStep hash;
    std::mutex mutex;
    std::condition_variable changed;  // callers wait for room, for the queue to drain, for the pieces in hand
    // Pieces not yet both written and hashed, in the order queued. A lane holds a pointer to the
    // piece in its hand: a deque keeps its elements in place as others come and go at its ends,
    // and a piece in hand is not done, so it is never popped.
    std::deque<Piece> queue;
    std::vector<std::vector<uint8_t>> spare;  // buffers of finished pieces, for the next ones
    size_t queued = 0;                        // bytes of the pieces in the queue
    int64_t written = 0;
    engine::Status failure;
    bool discarded = false;
    bool writeScheduled = false;  // a turn of the write lane is in the writers' queue or running
    bool hashScheduled = false;   // the same for the hash lane
    const Piece* writing = nullptr;  // the piece a writer thread is writing
    const Piece* hashing = nullptr;  // the piece a writer thread is hashing

    // The first piece the lane has not taken yet.
    Piece* Next(bool Piece::*done) {
        for (Piece& piece : queue)
            if (!(piece.*done)) return &piece;
        return nullptr;
    }
    bool InHand(const Piece& piece) const { return &piece == writing || &piece == hashing; }
    // True when the lane's next piece is whole: full, or followed by another.
    bool Ready(bool Piece::*done) {
        Piece* next = Next(done);
        return next && (next != &queue.back() || next->bytes.size() >= kPieceSize);
    }

    // Pops the finished pieces at the front, keeping a few of their buffers.
    void Retire() {
        while (!queue.empty() && queue.front().written && queue.front().hashed) {
            Piece& piece = queue.front();
            queued -= piece.bytes.size();
            if (spare.size() < kSpareBuffers) {
                piece.bytes.clear();
                spare.push_back(std::move(piece.bytes));
            }
            queue.pop_front();
        }
    }

    // Under the lock: forgets every piece not yet taken. A piece in hand is only left to the lane
    // that holds it, and goes once that lane is done with it.
    void DropQueue() {
        for (Piece& piece : queue) {
            if (&piece != writing) piece.written = true;
            if (&piece != hashing) piece.hashed = true;
        }
        Retire();
    }
};

FileWriter::FileWriter(WriteStep write, HashStep hash) : state_(std::make_shared<State>()) {
    state_->write = std::move(write);
    state_->hash = std::move(hash);
}

FileWriter::~FileWriter() { Discard(); }

engine::Status FileWriter::Write(int64_t offset, const uint8_t* data, size_t length) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.discarded) return Stopped();
    if (length == 0) return s.failure;
    s.changed.wait(lock, [&] { return s.queued < kQueueLimit || !s.failure; });
    if (!s.failure) return s.failure;
    s.queued += length;
    const bool hashed = !s.hash;
    while (length > 0) {
        // The lanes take pieces only under the lock, so the last one may grow until one of them
        // has taken it.
        Piece* last = s.queue.empty() ? nullptr : &s.queue.back();
        // No step holds it, so it may also move as it grows.
        bool continues = last && !last->written && last->hashed == hashed && !s.InHand(*last) &&
                         last->offset + static_cast<int64_t>(last->bytes.size()) == offset &&
                         last->bytes.size() < kPieceSize;
        if (!continues) {
            Piece piece;
            piece.offset = offset;
            piece.hashed = hashed;
            if (!s.spare.empty()) {
                piece.bytes = std::move(s.spare.back());
                s.spare.pop_back();
            }
            // Room for what came, not for a whole piece: a file that arrives in small chunks has
            // many small pieces in its queue, whose memory follows the bytes they hold.
            piece.bytes.reserve(std::min(kPieceSize, length));
            s.queue.push_back(std::move(piece));
            last = &s.queue.back();
        }
        size_t take = std::min(length, kPieceSize - last->bytes.size());
        last->bytes.insert(last->bytes.end(), data, data + take);
        data += take;
        offset += static_cast<int64_t>(take);
        length -= take;
    }
    // Both lanes idle: one turn takes the front piece whatever its size, as a single lane would.
    // With the other lane busy, an idle lane starts only for a whole piece: the last one is left
    // to grow meanwhile, and the busy lane starts it when it is done, whatever its size then.
    std::optional<Lane> start;
    if (!s.writeScheduled && (!s.hash || !s.hashScheduled)) {
        start = s.hash ? Lane::Both : Lane::Write;
        s.writeScheduled = true;
        if (s.hash) s.hashScheduled = true;
    } else if (!s.writeScheduled && s.Ready(&Piece::written)) {
        start = Lane::Write;
        s.writeScheduled = true;
    } else if (s.hash && !s.hashScheduled && s.Ready(&Piece::hashed)) {
        start = Lane::Hash;
        s.hashScheduled = true;
    }
    lock.unlock();
    if (start) Schedule(state_, *start);
    return {};
}

void FileWriter::Schedule(const std::shared_ptr<State>& state, Lane lane) {
    Writers().Submit([state, lane] { Turn(state, lane); });
}

// One turn of a lane of a file on a writer thread: its next piece, then the lane's next turn
// queued behind the other files' if more is waiting.
void FileWriter::Turn(const std::shared_ptr<State>& state, Lane lane) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    Piece* write = nullptr;
    Piece* hash = nullptr;
    if (!s.discarded) {
        if (lane != Lane::Hash) write = s.Next(&Piece::written);
        if (lane != Lane::Write) hash = s.Next(&Piece::hashed);
    }
    // One turn takes both steps only for a piece that is all there is queued; with more behind
    // it, the hash goes ahead on a thread of its own while this one writes.
    bool splitHash = false;
    if (lane == Lane::Both && !(write && write == hash && write == &s.queue.back())) {
        lane = Lane::Write;
        hash = nullptr;
        splitHash = true;
    }
    if (!write && !hash) {
        if (lane != Lane::Hash) s.writeScheduled = false;
        if (lane != Lane::Write) s.hashScheduled = false;
        s.changed.notify_all();
        lock.unlock();
        if (splitHash) Schedule(state, Lane::Hash);
        return;
    }
    // Each lane marks only its own piece: the other lane may hold one on another thread.
    if (write) s.writing = write;
    if (hash) s.hashing = hash;
    lock.unlock();
    if (splitHash) Schedule(state, Lane::Hash);

    if (hash) s.hash(hash->bytes.data(), hash->bytes.size());
    engine::Status written;
    if (write) written = s.write(write->offset, write->bytes.data(), write->bytes.size());

    lock.lock();
    if (hash) {
        hash->hashed = true;
        s.hashing = nullptr;
    }
    if (write) {
        write->written = true;
        s.writing = nullptr;
        if (written) {
            s.written += static_cast<int64_t>(write->bytes.size());
        } else if (s.failure) {
            // Nothing after a failed piece is written: the file has a hole where it failed.
            s.failure = std::move(written);
            s.DropQueue();
        }
    }
    s.Retire();
    const bool moreWrite = !s.discarded && s.Next(&Piece::written);
    const bool moreHash = !s.discarded && s.hash && s.Next(&Piece::hashed);
    std::optional<Lane> again, other;
    if (lane == Lane::Both) {
        if (moreWrite || moreHash)
            again = Lane::Both;
        else
            s.writeScheduled = s.hashScheduled = false;
    } else {
        const bool mine = lane == Lane::Write ? moreWrite : moreHash;
        bool& scheduled = lane == Lane::Write ? s.writeScheduled : s.hashScheduled;
        bool& otherScheduled = lane == Lane::Write ? s.hashScheduled : s.writeScheduled;
        const bool theirs = lane == Lane::Write ? moreHash : moreWrite;
        if (mine)
            again = lane;
        else
            scheduled = false;
        // The other lane may have left a piece to grow while this one was busy: it starts now.
        if (theirs && !otherScheduled) {
            otherScheduled = true;
            other = lane == Lane::Write ? Lane::Hash : Lane::Write;
        }
    }
    s.changed.notify_all();
    lock.unlock();
    if (again) Schedule(state, *again);
    if (other) Schedule(state, *other);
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
    HashStep droppedHash;
    {
        std::unique_lock lock(s.mutex);
        if (s.discarded) return;
        s.discarded = true;
        s.DropQueue();
        s.changed.wait(lock, [&] { return !s.writing && !s.hashing; });
        // No writer calls the steps again: whatever they hold goes here, on the caller's thread.
        dropped = std::move(s.write);
        droppedHash = std::move(s.hash);
    }
}

int64_t FileWriter::writtenBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

bool FileWriter::busy() const {
    std::lock_guard lock(state_->mutex);
    // A turn still queued for a discarded file only finds that out and ends.
    return (state_->writeScheduled || state_->hashScheduled) && !state_->discarded;
}

unsigned FileWriter::writerThreads() { return Writers().threadCount(); }

} // namespace hub
