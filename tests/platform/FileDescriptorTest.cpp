/*
 * Checks that an owned descriptor is closed exactly once through moves, assignments, Close and
 * release, using real descriptors on /dev/null, and that errno values become readable errors.
 */
#include "engine/base/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

using engine::FileDescriptor;

// F_GETFD changes nothing and fails with EBADF on a number that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorTest, ClosesOnceAndMovesItsOwnership) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        FileDescriptor first(raw);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        FileDescriptor third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(raw)) << "a move closes nothing";
        EXPECT_TRUE(third.Close("/dev/null").ok());
        EXPECT_FALSE(IsOpen(raw));
        EXPECT_TRUE(third.Close("/dev/null").ok()) << "closing again does nothing";
        // The number may now be reused by another open: a second close would close that one.
        int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reused, 0);
        FileDescriptor keeper(reused);
        // Both are empty by now. POSIX open returns the lowest free number, so reused is normally
        // equal to raw, and a stale copy of it in either object would close keeper's file.
        third = FileDescriptor();
        second = FileDescriptor();
        EXPECT_TRUE(IsOpen(reused));
        // release gives up ownership, so the plain close succeeds and keeper's destructor has
        // nothing left to close.
        EXPECT_EQ(::close(keeper.release()), 0);
    }

    // Assigning over a held descriptor closes the old one.
    int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    FileDescriptor held(a);
    held = FileDescriptor(b);
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(b));
}

TEST(FileDescriptorTest, FailErrnoNamesTheCallAndTheSystemsReason) {
    // Without an explicit code FailErrno reads errno, so nothing may run between these two lines.
    errno = ENOENT;
    engine::Error error = engine::FailErrno("cannot open \"x\"");
    EXPECT_EQ(error.message, "cannot open \"x\": No such file or directory");
    EXPECT_EQ(error.kind, engine::ErrorKind::Io);
    EXPECT_EQ(engine::FailErrno("cannot lock", engine::ErrorKind::Refused, EACCES).message,
              "cannot lock: Permission denied");
    EXPECT_EQ(engine::ErrnoText(EEXIST), "File exists");
}

} // namespace
