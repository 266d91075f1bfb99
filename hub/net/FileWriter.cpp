#include "hub/net/FileWriter.h"
#include "engine/platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace hub {
namespace {

// Buffers kept for reuse: a fresh piece would fault in new pages for every megabyte of the file.
constexpr size_t kSpareBuffers = 4;

engine::Error Stopped() { return engine::Fail("the file's writer has been stopped", engine::ErrorKind::Io); }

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

FileWriter::FileWriter(WriteStep write) : write_(std::move(write)) {}

FileWriter::~FileWriter() { Discard(); }

engine::Status FileWriter::Write(int64_t offset, const uint8_t* data, size_t length) {
    std::unique_lock lock(mutex_);
    if (discarded_) return Stopped();
    if (length == 0) return failure_;
    changed_.wait(lock, [&] { return queued_ < kQueueLimit || !failure_; });
    if (!failure_) return failure_;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error& e) {
            failure_ = engine::Fail(std::string("cannot start the file's writer: ") + e.what(), engine::ErrorKind::Io);
            return failure_;
        }
    }
    queued_ += length;
    bool wasIdle = queue_.empty();
    while (length > 0) {
        // The thread takes only the front piece, and only under the lock, so the last one may grow.
        Piece* last = queue_.empty() ? nullptr : &queue_.back();
        bool continues = last && last->offset + static_cast<int64_t>(last->bytes.size()) == offset &&
                         last->bytes.size() < last->bytes.capacity();
        if (!continues) {
            Piece piece;
            piece.offset = offset;
            if (!spare_.empty()) {
                piece.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            piece.bytes.reserve(kPieceSize);
            queue_.push_back(std::move(piece));
            last = &queue_.back();
        }
        size_t take = std::min(length, last->bytes.capacity() - last->bytes.size());
        last->bytes.insert(last->bytes.end(), data, data + take);
        data += take;
        offset += static_cast<int64_t>(take);
        length -= take;
    }
    lock.unlock();
    if (wasIdle) work_.notify_one();
    return {};
}

engine::Status FileWriter::Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_ == 0; });
    return failure_;
}

void FileWriter::Discard() {
    {
        std::lock_guard lock(mutex_);
        if (discarded_) return;
        discarded_ = true;
        DropQueue();
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int64_t FileWriter::writtenBytes() const {
    std::lock_guard lock(mutex_);
    return written_;
}

bool FileWriter::threadRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

// Under the lock: forgets the pieces not yet taken. The one being written is still counted until
// its write returns.
void FileWriter::DropQueue() {
    for (Piece& piece : queue_) queued_ -= piece.bytes.size();
    queue_.clear();
}

void FileWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return discarded_ || !queue_.empty(); });
        if (discarded_) return;
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        engine::Status written = write_(piece.offset, piece.bytes.data(), piece.bytes.size());
        lock.lock();
        queued_ -= piece.bytes.size();
        if (written) {
            written_ += static_cast<int64_t>(piece.bytes.size());
        } else if (failure_) {
            // Nothing after a failed piece is written: the file has a hole where it failed.
            failure_ = std::move(written);
            DropQueue();
        }
        if (spare_.size() < kSpareBuffers) {
            piece.bytes.clear();
            spare_.push_back(std::move(piece.bytes));
        }
        changed_.notify_all();
    }
}

} // namespace hub
