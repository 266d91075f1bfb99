#include "hub/net/DownloadFile.h"
#include "engine/base/FileDescriptor.h"
#include "hub/base/KnownDigests.h"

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

engine::Result<std::shared_ptr<DownloadFile>> DownloadFile::Create(const std::string& path, DownloadDigests digests) {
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
    return std::make_shared<DownloadFile>(PrivateTag{}, path, std::move(fd), digests);
}

DownloadFile::DownloadFile(PrivateTag, std::string path, engine::FileDescriptor fd, DownloadDigests digests)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      digests_(digests == DownloadDigests::None ? nullptr : std::make_unique<Digests>()),
      writer_([fd = fd_.get(), name = path_](int64_t offset, const uint8_t* data,
                                              size_t length) { return WriteFullyAt(fd, name, offset, data, length); },
              digests_ ? FileWriter::HashStep([d = digests_.get()](const uint8_t* data, size_t length) {
                  // The writer hands the pieces over in the order they were queued.
                  d->md5.Update(data, length);
                  if (d->sha256) d->sha256->Update(data, length);
              })
                       : FileWriter::HashStep()) {
    if (digests == DownloadDigests::Md5AndSha256) digests_->sha256 = std::make_unique<Sha256Stream>();
}

DownloadFile::~DownloadFile() {
    // Whoever needed the file's bytes closed it already; one left open belongs to a download that
    // was given up, and a failure at destruction has no one to tell.
    Discard();
}

engine::Status DownloadFile::WriteAt(int64_t offset, const uint8_t* data, size_t length) {
    if (!fd_) return engine::Fail("Cannot write " + path_ + ": the file is closed", engine::ErrorKind::Io);
    if (digests_) {
        if (offset != digests_->next) digests_->inOrder = false;
        digests_->next = offset + static_cast<int64_t>(length);
    }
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
    if (!written) return written;
    if (closed && digests_ && digests_->inOrder) {
        // An empty digest means the library could not take it: the check then reads the file.
        if (std::string md5 = digests_->md5.Digest(); !md5.empty())
            KnownDigests::Record(path_, md5, digests_->sha256 ? digests_->sha256->Digest() : std::string());
    }
    return closed;
}

void DownloadFile::Discard() {
    if (!fd_) return;
    writer_.Discard();
    static_cast<void>(CloseDescriptor());
}

engine::Status DownloadFile::CloseDescriptor() { return fd_.Close(path_); }

} // namespace hub
