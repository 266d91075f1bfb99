/*
 * Takes an exclusive flock on a file in the data folder without waiting, then writes this
 * process's id into it. The lock alone decides who has the folder; the id only feeds the message a
 * refused run prints, so one left behind by an ended run blocks nobody.
 */
#include "tools/DataFolderLock.h"
#include "engine/base/FileDescriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

namespace {

// The process id the holder wrote, or "" when the file holds none yet (it is between its lock and
// its write).
std::string HolderPid(int fd) {
    char buffer[32] = {};
    ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Anything but digits counts as no id, so "12a" gives "" and the message leaves the pid out.
    for (char c : text)
        if (c < '0' || c > '9') return "";
    return text;
}

} // namespace

engine::Result<DataFolderLock> DataFolderLock::Take(const std::string& dataFolder) {
    const std::string path = dataFolder + "/" + kFileName;
    // O_CLOEXEC matters here: a program started by this process would otherwise inherit the
    // descriptor and could keep the lock after the run ends.
    DataFolderLock lock(engine::FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)));
    const int fd = lock.fd_.get();
    if (fd < 0)
        return engine::FailErrno("cannot lock the data folder \"" + dataFolder + "\": " + path, engine::ErrorKind::Io);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            std::string pid = HolderPid(fd);
            return engine::Fail("the data folder \"" + dataFolder + "\" is in use by another hubkit run" +
                                    (pid.empty() ? std::string() : " (pid " + pid + ")"),
                                engine::ErrorKind::Refused);
        }
        return engine::Fail("cannot lock the data folder \"" + dataFolder + "\": " + engine::ErrnoText(),
                            engine::ErrorKind::Io);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Done only with the lock held, so a refused run cannot wipe the holder's id. Without the
    // truncation, "789\n" written over "123456\n" would leave "56\n" behind it.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return engine::FailErrno("cannot lock the data folder \"" + dataFolder + "\": " + path, engine::ErrorKind::Io);
    return lock;
}

} // namespace tools
