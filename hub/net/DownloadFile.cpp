#include "hub/net/DownloadFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hub {
namespace {

engine::Error SystemError(const std::string& what, const std::string& path, int code) {
    return engine::Fail(what + " " + path + ": " + std::strerror(code), engine::ErrorKind::Io);
}

} // namespace

engine::Result<std::shared_ptr<DownloadFile>> DownloadFile::Create(const std::string& path) {
    // Unlinking first (rather than truncating) leaves other names of an old file alone and
    // replaces a link instead of writing through it. A failure to unlink is not final: the open
    // below still truncates a file that may be written but not removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM && errno != EACCES) {
        return SystemError("Cannot delete", path, errno);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return SystemError("Cannot create", path, errno);
    }
    return std::make_shared<DownloadFile>(PrivateTag{}, path, fd);
}

DownloadFile::DownloadFile(PrivateTag, std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

DownloadFile::~DownloadFile() {
    // Whoever needed to know closed the file already; a failure at destruction has no one to tell.
    static_cast<void>(Close());
}

engine::Status DownloadFile::WriteAt(int64_t offset, const uint8_t* data, size_t length) {
    if (fd_ < 0) return engine::Fail("Cannot write " + path_ + ": the file is closed", engine::ErrorKind::Io);
    while (length > 0) {
        ssize_t n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return SystemError("Cannot write", path_, n < 0 ? errno : ENOSPC);
        data += n;
        length -= static_cast<size_t>(n);
        offset += n;
    }
    return {};
}

engine::Status DownloadFile::Close() {
    if (fd_ < 0) return {};
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 && errno != EINTR) return SystemError("Cannot close", path_, errno);
    return {};
}

} // namespace hub
