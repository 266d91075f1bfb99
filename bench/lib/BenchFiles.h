#pragma once

// The test data of the benchmarks: a large file of random bytes, a tree of mixed files that looks
// like a sub app's content, and a check for the peer tools they compare with.

#include "hub/base/FileDigests.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

// Writes `size` bytes of random content (always the same) to `path`, a megabyte at a time, and
// returns their MD5.
inline std::string WriteRandomFile(const std::filesystem::path& path, uint64_t size) {
    constexpr size_t kPiece = 1u << 20;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<char> piece(kPiece);
    hub::Md5Stream md5;
    for (uint64_t left = size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
        for (size_t i = 0; i + 8 <= n; i += 8) {
            const uint64_t v = random();
            std::memcpy(&piece[i], &v, 8);
        }
        out.write(piece.data(), static_cast<std::streamsize>(n));
        md5.Update(piece.data(), n);
        left -= n;
    }
    return md5.Digest();
}

// `size` bytes of one kind of content: 0 text-like (words from a small vocabulary, compresses
// about 3:1), 1 already compressed media (random bytes), 2 image-like (runs of a few values).
inline std::string MixedContent(std::mt19937_64& random, size_t size, int kind) {
    std::string data(size, '\0');
    if (kind == 0) {
        static const char* words[] = {"sprite ", "level ", "bundle ", "texture ", "{\"id\":", "42, ", "\n", "audio "};
        size_t i = 0;
        while (i < size) {
            const char* word = words[random() % 8];
            for (const char* c = word; *c && i < size; ++c) data[i++] = *c;
        }
    } else if (kind == 1) {
        for (size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t v = random();
            std::memcpy(&data[i], &v, 8);
        }
    } else {
        size_t i = 0;
        while (i < size) {
            char value = static_cast<char>(random() % 16);
            size_t run = 1 + random() % 64;
            for (size_t k = 0; k < run && i < size; ++k) data[i++] = value;
        }
    }
    return data;
}

// Fills the folders `root`/group0 to group23 with mixed files, always the same ones: many small
// files, some medium ones, a few large ones, the three kinds of content in turn. Files are added
// until the estimated package size reaches `packageBytes`: random content is counted at 1:1, the
// other kinds at 1:`packRatio`. Returns the unpacked bytes.
inline uint64_t MakeMixedTree(const std::filesystem::path& root, uint64_t packageBytes, uint64_t packRatio) {
    std::mt19937_64 random(7);
    uint64_t total = 0;
    uint64_t packed = 0;
    for (int n = 0; packed < packageBytes; ++n) {
        uint64_t pick = random() % 100;
        size_t size = pick < 85   ? 1024 + random() % (64 << 10)
                      : pick < 99 ? (64 << 10) + random() % (1 << 20)
                                  : (1 << 20) + random() % (8 << 20);
        std::filesystem::path file = root / ("group" + std::to_string(n % 24)) / ("file" + std::to_string(n) + ".bin");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << MixedContent(random, size, n % 3);
        total += size;
        packed += n % 3 == 1 ? size : size / packRatio;
    }
    return total;
}

// Whether `tool` is on the PATH.
inline bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace bench
