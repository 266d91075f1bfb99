#include "engine/base/FileDescriptor.h"

#include <cstring>
#include <unistd.h>

namespace engine {

std::string ErrnoText(int code) {
    char buffer[256];
    // The GNU strerror_r: returns the text, which may or may not be in `buffer`.
    return strerror_r(code, buffer, sizeof buffer);
}

void FileDescriptor::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

Status FileDescriptor::Close(const std::string& what) {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    // EINTR is no failure: the descriptor is gone, and a local file's data was handed over.
    if (result != 0 && errno != EINTR) return FailErrno("cannot close " + what);
    return {};
}

} // namespace engine
