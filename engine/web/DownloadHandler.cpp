#include "engine/web/DownloadHandler.h"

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

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

void DownloadHandlerBuffer::AnnounceLength(uint64_t length) {
    if (length <= kMaxReserve) data_.reserve(static_cast<size_t>(length));
}

bool DownloadHandlerBuffer::Write(const uint8_t* data, size_t length, std::string&) {
    data_.insert(data_.end(), data, data + length);
    return true;
}

DownloadHandlerFile::DownloadHandlerFile(std::string path) : path_(std::move(path)) {}

DownloadHandlerFile::~DownloadHandlerFile() {
    std::string ignored;
    Close(ignored);
}

bool DownloadHandlerFile::BeginTransfer(std::string& error) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
        error = SystemError("Cannot create", path_);
        return false;
    }
    ioBuffer_ = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(file_, ioBuffer_.get(), _IOFBF, kFileBufferSize);
    written_ = 0;
    return true;
}

bool DownloadHandlerFile::Write(const uint8_t* data, size_t length, std::string& error) {
    if (!file_) {
        error = "Cannot write " + path_ + ": the file is closed";
        return false;
    }
    if (std::fwrite(data, 1, length, file_) != length) {
        error = SystemError("Cannot write", path_);
        return false;
    }
    written_ += length;
    return true;
}

bool DownloadHandlerFile::EndTransfer(Outcome outcome, std::string& error) {
    bool closed = Close(error);
    if (outcome == Outcome::Aborted && removeFileOnAbort_) std::remove(path_.c_str());
    return closed;
}

bool DownloadHandlerFile::Close(std::string& error) {
    if (!file_) return true;
    // fclose flushes the buffer, so a full disk may only show here.
    bool ok = std::fclose(file_) == 0;
    if (!ok) error = SystemError("Cannot write", path_);
    file_ = nullptr;
    ioBuffer_.reset();
    return ok;
}

DownloadHandlerScript::DownloadHandlerScript(size_t bufferSize) : bufferSize_(bufferSize > 0 ? bufferSize : 1) {}

bool DownloadHandlerScript::Write(const uint8_t*, size_t, std::string& error) {
    assert(false && "streaming receivers are fed after the poll, never from the transfer");
    error = "internal error: a streaming receiver was written from the transfer";
    return false;
}

} // namespace engine
