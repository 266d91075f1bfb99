#pragma once

// The fair peer of a ranged download: `count` curl processes started together, each fetching one
// byte range (`curl -r A-B`) and writing it straight into one shared file at the range's offset.
// Each curl writes to its standard output, which is a descriptor of its own on the target file
// set to the range's start, so no pipe, no part file and no assembly step adds work the download
// itself does not need. The file is created empty first, as our ranged download creates it.

#include "bench/lib/BenchTiming.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// `count` blocks over `size` bytes: every block but the last has ceil(size / count) bytes.
struct RangedBlock {
    uint64_t start;
    uint64_t length;
};

inline std::vector<RangedBlock> SplitRanges(uint64_t size, int count) {
    std::vector<RangedBlock> blocks;
    uint64_t b = (size + static_cast<uint64_t>(count) - 1) / static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i) {
        uint64_t start = static_cast<uint64_t>(i) * b;
        blocks.push_back({start, i == count - 1 ? size - start : b});
    }
    return blocks;
}

// Runs the ranged curls and returns their wall time in seconds (from the first start to the last
// exit), or a negative value when one could not be started or failed.
inline double TimeRangedCurls(const std::string& url, const std::string& out, uint64_t size, int count) {
    int created = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (created < 0) return -1;
    ::close(created);
    std::vector<pid_t> children;
    bool fine = true;
    auto start = Clock::now();
    for (const RangedBlock& block : SplitRanges(size, count)) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::lseek(fd, static_cast<off_t>(block.start), SEEK_SET) < 0) {
            if (fd >= 0) ::close(fd);
            fine = false;
            break;
        }
        std::string range = std::to_string(block.start) + "-" + std::to_string(block.start + block.length - 1);
        std::vector<std::string> argv = {"curl", "-s", "-S", "-f", "-r", range, url};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The descriptor becomes the child's standard output; its position is the block's start.
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
        if (spawned != 0) {
            fine = false;
            break;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fine = false;
    }
    double seconds = SecondsSince(start);
    return fine ? seconds : -1;
}

} // namespace bench
