#pragma once

#include <csignal>

namespace tools {

// While one exists, Ctrl-C (SIGINT) does not end the process: it is noted, and the run ends at
// the next frame, undoing what it set up. A second Ctrl-C ends the process at once, as usual.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static bool Requested();

private:
    struct sigaction previous_ {};
};

} // namespace tools
