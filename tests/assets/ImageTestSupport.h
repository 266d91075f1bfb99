#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

inline std::string Be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One PNG chunk with its length and checksum.
inline std::string PngChunk(const std::string& type, const std::string& body) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : type + body) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return Be32(static_cast<uint32_t>(body.size())) + type + body + Be32(crc ^ 0xFFFFFFFFu);
}

// A PNG file written by hand, so a test can make any header it needs (any size, colour type or
// bit depth, truthful or not): `rows` are the raw scanlines without their filter bytes, stored
// uncompressed; `extra` chunks (PLTE, tRNS, ...) go before the image data.
inline std::string MakePng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
                           const std::vector<std::string>& rows, const std::string& extra = "") {
    std::string raw;
    for (auto& row : rows) raw += '\0' + row;  // filter type 0 on every row
    std::string zlib = "\x78\x01";
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        zlib += static_cast<char>(at + n == raw.size() ? 1 : 0);
        zlib += static_cast<char>(n & 0xFF);
        zlib += static_cast<char>(n >> 8);
        zlib += static_cast<char>(~n & 0xFF);
        zlib += static_cast<char>((~n >> 8) & 0xFF);
        zlib += raw.substr(at, n);
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    zlib += Be32((b << 16) | a);
    std::string header = Be32(width) + Be32(height) + std::string{static_cast<char>(bitDepth), static_cast<char>(colorType)};
    header += std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + extra + PngChunk("IDAT", zlib) +
           PngChunk("IEND", "");
}

} // namespace imagetest
