#pragma once

// The fair peer of a ranged download: `count` curl processes started together, each fetching one
// byte range (`curl -r A-B`) into a part file of its own, then one concatenation of the parts
// into the target (copy_file_range, which the file system may do without copying), timed from the
// first start to the end of the concatenation. Four writers into one shared file at their
// offsets fight over that file (seconds of system time on a 1 GiB file), which no downloader
// that means to be quick does.

#include "bench/lib/BenchTiming.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// Spawns `curl -s -S -f -r RANGE URL` with its standard output on `fd`; the child's pid, or -1.
inline pid_t SpawnRangedCurl(const std::string& url, const RangedBlock& block, int fd) {
    std::string range = std::to_string(block.start) + "-" + std::to_string(block.start + block.length - 1);
    std::vector<std::string> argv = {"curl", "-s", "-S", "-f", "-r", range, url};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Appends the whole of `from` to `to` with copy_file_range; false when it fails.
inline bool AppendFile(int to, const std::string& from) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bool fine = true;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) break;
        if (n < 0) {
            fine = false;
            break;
        }
    }
    ::close(in);
    return fine;
}

// The ranged curls into part files and one concatenation into `out`; their wall time in seconds,
// or a negative value when one could not be started or failed. The parts are removed.
inline double TimeRangedCurls(const std::string& url, const std::string& out, uint64_t size, int count) {
    std::vector<pid_t> children;
    std::vector<std::string> parts;
    bool fine = true;
    auto start = Clock::now();
    for (const RangedBlock& block : SplitRanges(size, count)) {
        parts.push_back(out + ".part" + std::to_string(parts.size()));
        int fd = ::open(parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        pid_t pid = fd < 0 ? -1 : SpawnRangedCurl(url, block, fd);
        if (fd >= 0) ::close(fd);
        if (pid < 0) {
            fine = false;
            break;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fine = false;
    }
    int target = fine ? ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
    if (target < 0) fine = false;
    for (const std::string& part : parts) fine = fine && AppendFile(target, part);
    if (target >= 0) ::close(target);
    double seconds = SecondsSince(start);
    for (const std::string& part : parts) std::remove(part.c_str());
    return fine ? seconds : -1;
}

} // namespace bench
