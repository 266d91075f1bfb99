#pragma once

// What the download benchmarks share: running a peer tool and timing it, driving a download
// request with the engine's real clock, and the numbers they report.

#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/core/Engine.h"
#include "hub/net/DownloadRequest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs `argv` with its output discarded and returns its wall time in seconds, or a negative
// value when it could not be started or failed.
inline double TimePeer(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = Clock::now();
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    double seconds = SecondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Polls `request` once per frame, as a waiting step would, on the engine's real clock. Returns
// the wall time until the wait ended and the request was disposed.
inline double TimeDownload(hub::DownloadRequest& request) {
    auto start = Clock::now();
    while (request.keepWaiting()) engine::Engine::Instance().Step();
    request.Dispose();
    return SecondsSince(start);
}

inline uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

inline void Remove(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

inline double MiBPerSecond(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

} // namespace bench
