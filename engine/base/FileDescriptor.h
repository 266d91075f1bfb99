#pragma once

#include "engine/base/Result.h"

#include <cerrno>
#include <string>
#include <utility>

namespace engine {

// The text of a system error number ("No such file or directory"). Safe from any thread, unlike
// std::strerror.
std::string ErrnoText(int code = errno);

// An error for a failed system call: "<what>: <the errno text>". `code` defaults to errno as it
// is when the arguments are evaluated, so call it right after the failing call, or pass the
// number saved then.
inline Error FailErrno(const std::string& what, ErrorKind kind = ErrorKind::Io, int code = errno) {
    return Fail(what + ": " + ErrnoText(code), kind);
}

// Owns one open file descriptor and closes it once: when destroyed, reset or closed, never
// after being moved from or released. Any thread, one owner at a time.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held (its error ignored) and holds `fd` instead.
    void Reset(int fd = -1);
    // Closes it now and says whether close() succeeded (a written file's last error can show
    // only here). Not retried on EINTR, nor is EINTR a failure: on Linux the descriptor is gone
    // either way. `what` names the file in the error. Succeeds when nothing is held.
    Status Close(const std::string& what);

private:
    int fd_ = -1;
};

} // namespace engine
