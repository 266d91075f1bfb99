#pragma once

#include <cstdint>

namespace hub {

// The random draws of the ad choices (ties between equally good units or house ads). Seeded from
// the system at start; tests seed it to get the same choices every run.
class AdsRandom {
public:
    // A whole number from 0 to count - 1, uniformly; 0 when count is below 1.
    static int Below(int count);
    static void Seed(uint32_t seed);
};

} // namespace hub
