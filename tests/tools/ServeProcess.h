#pragma once

#include "support/ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hubtest {

// `hubkit serve` as a child process on a port it picks itself; the port is read from the line
// it prints.
class ServeProcess {
public:
    // With `withStderr`, what the server says on stderr is read as well (into rest()).
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& extra = {}, bool withStderr = false) {
        std::vector<std::string> args = {"hubkit", "serve", dir.string(), "--port", "0", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = SpawnReading(HUBKIT_CLI_PATH, std::move(args), &out_, withStderr);
        if (pid_ < 0) return false;
        char line[1024];
        if (!out_ || !fgets(line, sizeof line, out_)) return false;
        first_ = line;
        size_t colon = first_.rfind(':');
        if (colon == std::string::npos) return false;
        port_ = std::atoi(first_.c_str() + colon + 1);
        return port_ > 0;
    }

    // Sends SIGTERM and returns the exit code (-1 when it did not exit by itself).
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        // A server that ignores the stop is killed after a while, so a failing test ends and
        // leaves no process behind.
        bool ended = false;
        for (int waited = 0; waited < 1000 && !ended; ++waited) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) usleep(10 * 1000);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = 0;
        char line[1024];
        while (out_ && fgets(line, sizeof line, out_)) rest_ += line;
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~ServeProcess() {
        Stop();
        if (out_) fclose(out_);
    }

    int port() const { return port_; }
    const std::string& first() const { return first_; }
    const std::string& rest() const { return rest_; }

private:
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
    int port_ = 0;
    std::string first_, rest_;
};

} // namespace hubtest
