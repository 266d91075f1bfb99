#include "engine/platform/AtomicFile.h"
#include "engine/base/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace engine {
namespace {


bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from `done`; a call interrupted by
    // a signal is retried.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Status WriteFileAtomically(const std::string& folder, const std::string& path, const std::string& data) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string temp = path + ".tmp";
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return FailErrno("cannot create " + temp, ErrorKind::Io);
    Status written;
    if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0)
        written = FailErrno("cannot write " + temp, ErrorKind::Io);
    if (Status closed = fd.Close(temp); written && !closed) written = closed;
    if (written && ::rename(temp.c_str(), path.c_str()) != 0)
        written = FailErrno("cannot rename " + temp + " to " + path, ErrorKind::Io);
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // Makes the rename itself durable; a folder that cannot be opened only loses that.
    if (FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return {};
}

} // namespace engine
