#include "hub/net/DownloadFile.h"
#include "engine/base/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hub {
namespace {

engine::Error SystemError(const std::string& what, const std::string& path, int code) {
    return engine::FailErrno(what + " " + path, engine::ErrorKind::Io, code);
}

} // namespace

engine::Result<std::shared_ptr<DownloadFile>> DownloadFile::Create(const std::string& path) {
    // Unlinking first (rather than truncating) leaves other names of an old file alone and
    // replaces a link instead of writing through it. A failure to unlink is not final: the open
    // below still truncates a file that may be written but not removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM && errno != EACCES) {
        return SystemError("Cannot delete", path, errno);
    }
    engine::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return SystemError("Cannot create", path, errno);
    }
    return std::make_shared<DownloadFile>(PrivateTag{}, path, std::move(fd));
}

DownloadFile::DownloadFile(PrivateTag, std::string path, engine::FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)), writer_([fd = fd_.get(), name = path_](int64_t offset, const uint8_t* data, size_t length) {
          return WriteFullyAt(fd, name, offset, data, length);
      }) {}

DownloadFile::~DownloadFile() {
    // Whoever needed the file's bytes closed it already; one left open belongs to a download that
    // was given up, and a failure at destruction has no one to tell.
    Discard();
}

engine::Status DownloadFile::WriteAt(int64_t offset, const uint8_t* data, size_t length) {
    if (!fd_) return engine::Fail("Cannot write " + path_ + ": the file is closed", engine::ErrorKind::Io);
    return writer_.Write(offset, data, length);
}

engine::Status DownloadFile::Flush() {
    if (!fd_) return {};
    return writer_.Flush();
}

engine::Status DownloadFile::Close() {
    if (!fd_) return {};
    engine::Status written = writer_.Flush();
    writer_.Discard();
    engine::Status closed = CloseDescriptor();
    return written ? closed : written;
}

void DownloadFile::Discard() {
    if (!fd_) return;
    writer_.Discard();
    static_cast<void>(CloseDescriptor());
}

engine::Status DownloadFile::CloseDescriptor() { return fd_.Close(path_); }

} // namespace hub
