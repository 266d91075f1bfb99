/*
 * Draws from one generator shared by all callers, so Seed fixes the sequence of every later Below
 * call.
 */
#include "hub/sdk/AdsRandom.h"

#include <random>

namespace hub {
namespace {

std::mt19937& Engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

} // namespace

int AdsRandom::Below(int count) {
    if (count < 1) return 0;
    return std::uniform_int_distribution<int>(0, count - 1)(Engine());
}

void AdsRandom::Seed(uint32_t seed) { Engine().seed(seed); }

} // namespace hub
