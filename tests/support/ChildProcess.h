#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace hubtest {

// Starts `program` with `args` (args[0] included) as a child process whose standard output (and,
// with `withStderr`, its standard error) the caller reads from `*out`. The pid, or -1 when it
// could not be started.
inline pid_t SpawnReading(const std::string& program, std::vector<std::string> args, FILE** out,
                          bool withStderr = false) {
    *out = nullptr;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipes[2];
    if (pipe(pipes) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[1], STDOUT_FILENO);
        if (withStderr) dup2(pipes[1], STDERR_FILENO);
        close(pipes[0]);
        close(pipes[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipes[1]);
    if (pid < 0) {
        close(pipes[0]);
        return -1;
    }
    *out = fdopen(pipes[0], "r");
    return pid;
}

} // namespace hubtest
