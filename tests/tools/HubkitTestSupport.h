#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// What the tests of the hubkit command share: reading its output and running it as a child.
namespace hubtest {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A hubkit child whose stdout and stderr are read together, through a pipe or, with `terminal`,
// through a pseudo-terminal (so it draws as it does for a person). `onOutput` sees the output so
// far after every read and may send the child a signal; nothing waits for a set time.
struct ChildRun {
    int exitCode = -1;
    bool signalled = false;
    std::string output;
};

inline ChildRun RunChild(const std::vector<std::string>& arguments, bool terminal,
                         const std::function<void(const std::string& output, pid_t pid)>& onOutput = {}) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    ChildRun run;
    int reader = -1;
    pid_t pid = -1;
    if (terminal) {
        int primary = -1;
        pid = forkpty(&primary, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        reader = primary;
    } else {
        int fds[2];
        if (pipe(fds) != 0) return run;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader = fds[0];
    }
    if (pid < 0) return run;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(reader, buffer, sizeof buffer);
        if (n <= 0) break;  // a pty reads EIO once the child has gone
        run.output.append(buffer, static_cast<size_t>(n));
        if (onOutput) onOutput(run.output, pid);
    }
    close(reader);
    int status = 0;
    waitpid(pid, &status, 0);
    run.signalled = WIFSIGNALED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace hubtest
