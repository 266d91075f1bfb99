#include "tools/Interrupt.h"

#include <atomic>

namespace tools {
namespace {

std::atomic<bool> requested{false};

void OnInterrupt(int) { requested.store(true); }

} // namespace

InterruptGuard::InterruptGuard() {
    requested.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The default comes back after the first signal, so a second Ctrl-C is not ignored.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }

bool InterruptGuard::Requested() { return requested.load(); }

} // namespace tools
