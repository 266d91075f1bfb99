#pragma once

#include <cstdint>
#include <functional>

namespace engine {

// The one source of wall-clock time stamps: milliseconds since 1970-01-01 00:00 UTC.
// The host may tie it to the engine clock (so a virtually clocked run has matching stamps),
// and tests set it to fixed values.
class WallClock {
public:
    using Source = std::function<int64_t()>;

    static int64_t NowMs();
    static void SetSource(Source source);
    // Back to the system clock.
    static void Reset();
    // The system clock itself, whatever source is set.
    static int64_t SystemNowMs();
};

} // namespace engine
