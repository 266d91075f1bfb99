#include "engine/web/DownloadHandler.h"
#include "engine/base/FileDescriptor.h"

#include <cassert>
#include <cerrno>
#include <cstring>

namespace engine {
namespace {

// Bodies arrive in pieces of up to half a megabyte; a buffer of twice that turns the smaller
// pieces of a slow link into large writes as well.
constexpr size_t kFileBufferSize = 1 << 20;
// An announced length is only a hint: a hostile or wrong header must not reserve gigabytes.
constexpr uint64_t kMaxReserve = 64ull << 20;

Error SystemError(const std::string& what, const std::string& path) {
    return FailErrno(what + " " + path, ErrorKind::Io);
}

} // namespace

void DownloadHandlerBuffer::AnnounceLength(uint64_t length) {
    if (length <= kMaxReserve) data_.reserve(static_cast<size_t>(length));
}

Status DownloadHandlerBuffer::Write(const uint8_t* data, size_t length) {
    data_.insert(data_.end(), data, data + length);
    return {};
}

DownloadHandlerFile::DownloadHandlerFile(std::string path) : path_(std::move(path)) {}

DownloadHandlerFile::~DownloadHandlerFile() {
    // Only a handler whose transfer never ended still has the file open; nobody is left to hear
    // that closing it failed.
    static_cast<void>(Close());
}

Status DownloadHandlerFile::BeginTransfer() {
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return SystemError("Cannot create", path_);
    ioBuffer_ = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(file_, ioBuffer_.get(), _IOFBF, kFileBufferSize);
    written_ = 0;
    return {};
}

Status DownloadHandlerFile::Write(const uint8_t* data, size_t length) {
    if (!file_) return Fail("Cannot write " + path_ + ": the file is closed", ErrorKind::Io);
    if (std::fwrite(data, 1, length, file_) != length) return SystemError("Cannot write", path_);
    written_ += length;
    return {};
}

Status DownloadHandlerFile::EndTransfer(Outcome outcome) {
    Status closed = Close();
    if (outcome == Outcome::Aborted && removeFileOnAbort_) std::remove(path_.c_str());
    return closed;
}

Status DownloadHandlerFile::Close() {
    if (!file_) return {};
    // fclose flushes the buffer, so a full disk may only show here.
    Status closed = std::fclose(file_) == 0 ? Status() : Status(SystemError("Cannot write", path_));
    file_ = nullptr;
    ioBuffer_.reset();
    return closed;
}

DownloadHandlerScript::DownloadHandlerScript(size_t bufferSize) : bufferSize_(bufferSize > 0 ? bufferSize : 1) {}

Status DownloadHandlerScript::Write(const uint8_t*, size_t) {
    assert(false && "streaming receivers are fed after the poll, never from the transfer");
    return Fail("internal error: a streaming receiver was written from the transfer");
}

} // namespace engine
