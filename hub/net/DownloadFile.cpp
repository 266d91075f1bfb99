#include "hub/net/DownloadFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hub {
namespace {

std::string SystemError(const std::string& what, const std::string& path, int code) {
    return what + " " + path + ": " + std::strerror(code);
}

} // namespace

std::shared_ptr<DownloadFile> DownloadFile::Create(const std::string& path, std::string& error) {
    // Unlinking first (rather than truncating) leaves other names of an old file alone and
    // replaces a link instead of writing through it. A failure to unlink is not final: the open
    // below still truncates a file that may be written but not removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM && errno != EACCES) {
        error = SystemError("Cannot delete", path, errno);
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = SystemError("Cannot create", path, errno);
        return nullptr;
    }
    return std::make_shared<DownloadFile>(PrivateTag{}, path, fd);
}

DownloadFile::DownloadFile(PrivateTag, std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

DownloadFile::~DownloadFile() {
    std::string ignored;
    Close(ignored);
}

bool DownloadFile::WriteAt(int64_t offset, const uint8_t* data, size_t length, std::string& error) {
    if (fd_ < 0) {
        error = "Cannot write " + path_ + ": the file is closed";
        return false;
    }
    while (length > 0) {
        ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = SystemError("Cannot write", path_, n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool DownloadFile::Close(std::string& error) {
    if (fd_ < 0) return true;
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 && errno != EINTR) {
        error = SystemError("Cannot close", path_, errno);
        return false;
    }
    return true;
}

} // namespace hub
