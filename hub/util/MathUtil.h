#pragma once

#include "engine/core/Math.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace hub {

// Shuffling and rectangle overlap for the sub apps' code. Rectangles are (x, y, width, height);
// x and y are the minimum corner once the sizes are positive.
class MathUtil {
public:
    // A new array with the same elements in random order; `array` is not changed. A generator
    // seeded from the clock draws indices in [0, n), and each index not drawn before brings its
    // element to the next place, until every index has been drawn.
    template <class T>
    static std::vector<T> RandomSort(const std::vector<T>& array) {
        std::vector<T> sorted;
        const size_t n = array.size();
        if (n == 0) return sorted;
        sorted.reserve(n);
        std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<size_t> pick(0, n - 1);
        std::vector<bool> drawn(n, false);
        while (sorted.size() < n) {
            const size_t index = pick(random);
            if (drawn[index]) continue;
            drawn[index] = true;
            sorted.push_back(array[index]);
        }
        return sorted;
    }

    // Makes negative sizes positive in place, moving x (y) by the width (height), so the covered
    // area stays the same.
    static void FlipNegative(engine::Rect& r);

    // Normalises both rectangles in place, then tells whether they overlap with a positive area:
    // rectangles that only touch do not intersect.
    static bool Intersect(engine::Rect& a, engine::Rect& b);
};

} // namespace hub
