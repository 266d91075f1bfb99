#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace rendertest {

// A virtual X display for the window tests: Xvfb on a display number it picks itself, ready
// once it has written that number (-displayfd), so nothing waits for a set time. Stopped with
// the object. When Xvfb is not installed, `reason` says so and the tests skip.
class XvfbDisplay {
public:
    XvfbDisplay(int width, int height) {
        std::string xvfb;
        for (const char* place : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
            if (std::filesystem::exists(place)) xvfb = place;
        if (xvfb.empty()) {
            reason = "Xvfb is not installed (apt-get install xvfb)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            reason = "no pipe for Xvfb";
            return;
        }
        std::vector<std::string> args = {xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            pid_ = -1;
            reason = "Xvfb did not start";
            return;
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            reason = "Xvfb started but opened no display";
            return;
        }
        name = ":" + number;
    }
    ~XvfbDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ready() const { return !name.empty(); }

    std::string name;    // ":N" once ready
    std::string reason;  // why it is not
private:
    pid_t pid_ = -1;
};

// Points DISPLAY (and SDL's video driver) at a display for the life of the object.
class DisplayEnvironment {
public:
    explicit DisplayEnvironment(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) saved_ = old, hadDisplay_ = true;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    ~DisplayEnvironment() {
        if (hadDisplay_) setenv("DISPLAY", saved_.c_str(), 1);
        else unsetenv("DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
    }
    DisplayEnvironment(const DisplayEnvironment&) = delete;
    DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;

private:
    std::string saved_;
    bool hadDisplay_ = false;
};

} // namespace rendertest
