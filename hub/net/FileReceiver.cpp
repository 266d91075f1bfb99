/*
 * Streams a response body into a file at an advancing offset and keeps one failure reason that
 * ends the transfer. Chunks from the handler and from the direct sink both pass through
 * ReceiveData, so both paths share its limits and counters. The end of the content then settles
 * the count, or fails a block that came up short.
 */
#include "hub/net/FileReceiver.h"

#include <limits>

namespace hub {

FileReceiver::FileReceiver(Extent extent, std::shared_ptr<DownloadFile> fs, int64_t start, int64_t total,
                           size_t bufferSize)
    : engine::DownloadHandlerScript(bufferSize), extent_(extent), _fs(std::move(fs)), _total(total), _start(start) {}

float FileReceiver::Progress() const {
    if (_total <= 0) return 0.0f;
    if (_receivedLen < _total) return static_cast<float>(static_cast<double>(_receivedLen) / static_cast<double>(_total));
    return 1.0f;
}

bool FileReceiver::Fail(std::string why) {
    // The first reason wins; false lets callers return this result directly.
    if (failure_.empty()) failure_ = std::move(why);
    return false;
}

bool FileReceiver::ReceiveData(const uint8_t* data, size_t length) {
    if (!failure_.empty()) return false;
    if (!data || length == 0) return Fail("an empty chunk arrived");
    if (!checked_) {
        // Set before the check runs, so a refusal is not checked again: the stored failure answers
        // later chunks.
        checked_ = true;
        if (check_) {
            std::string refused = check_();
            if (!refused.empty()) return Fail(std::move(refused));
        }
    }
    // Compares with what remains: with 90 of 100 bytes received, an 11-byte chunk is refused
    // whole, before any of it is written.
    if (extent_ == Extent::Block && static_cast<int64_t>(length) > _total - _receivedLen)
        return Fail("the response runs past the block's " + std::to_string(_total) + " bytes");
    if (maxSize_ >= 0 && static_cast<int64_t>(length) > maxSize_ - _receivedLen)
        return Fail("the response runs past its signed size of " + std::to_string(maxSize_) + " bytes");
    if (!_fs) return Fail("the download has no file");
    if (engine::Status written = _fs->WriteAt(_start, data, length); !written) return Fail(written.message());
    // Both counters move only after the file accepted the chunk.
    _receivedLen += static_cast<int64_t>(length);
    _start += static_cast<int64_t>(length);
    return true;
}

// A refused response also leaves checked_ true, hence the failure test.
engine::DownloadDirectSink* FileReceiver::DirectSink() { return checked_ && failure_.empty() ? this : nullptr; }

// The response has been checked by then, so ReceiveData's other checks are the ones that apply.
engine::Status FileReceiver::Put(const uint8_t* data, size_t length) {
    if (ReceiveData(data, length)) return {};
    return engine::Fail(failure_, engine::ErrorKind::Io);
}

void FileReceiver::ReceiveContentLength(uint64_t contentLength) {
    if (extent_ != Extent::Body) return;
    if (maxSize_ >= 0 && contentLength > static_cast<uint64_t>(maxSize_))
        Fail("the response announces " + std::to_string(contentLength) + " bytes, past its signed size of " +
             std::to_string(maxSize_));
    // Capped because a larger value would turn negative in the cast, and Progress() would report
    // 0.
    _total = contentLength > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(contentLength);
}

void FileReceiver::CompleteContent() {
    if (!failure_.empty()) return;
    if (extent_ == Extent::Body) {
        // The expected size becomes what arrived in full; an unknown size stays unknown.
        _receivedLen = _total;
        return;
    }
    // Only a shortfall is left to test, as ReceiveData refuses any excess.
    if (_receivedLen < _total)
        Fail("the response ended after " + std::to_string(_receivedLen) + " of the block's " + std::to_string(_total) +
             " bytes");
}

} // namespace hub
