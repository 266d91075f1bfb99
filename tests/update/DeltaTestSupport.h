#pragma once

#include <random>
#include <string>

namespace updatetest {

// Bytes that do not compress and share nothing with another seed's: files whose patches are as
// small as what changed in them.
inline std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

} // namespace updatetest
