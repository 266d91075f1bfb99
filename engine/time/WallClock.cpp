/*
 * Gives millisecond stamps from a replaceable source, or from the system clock while none is set.
 */
#include "engine/time/WallClock.h"

#include <chrono>

namespace engine {
namespace {

// Built on first use, so it is ready however early a caller arrives.
WallClock::Source& CurrentSource() {
    static WallClock::Source source;
    return source;
}

} // namespace

int64_t WallClock::SystemNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t WallClock::NowMs() {
    auto& source = CurrentSource();
    return source ? source() : SystemNowMs();
}

void WallClock::SetSource(Source source) { CurrentSource() = std::move(source); }
void WallClock::Reset() { CurrentSource() = nullptr; }

} // namespace engine
