#include "engine/assets/WavDecoder.h"

#include <algorithm>
#include <cstring>

namespace engine {
namespace {

uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

std::shared_ptr<AudioClip> WavDecoder::Decode(const std::string& name, const std::string& bytes) {
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return nullptr;

    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const unsigned char* samples = nullptr;
    size_t sampleBytes = 0;
    for (size_t pos = 12; pos + 8 <= size;) {
        uint32_t chunk = U32(data + pos + 4);
        const unsigned char* body = data + pos + 8;
        size_t available = size - pos - 8;
        if (std::memcmp(data + pos, "fmt ", 4) == 0 && chunk >= 16 && available >= 16) {
            format = U16(body);
            channels = U16(body + 2);
            rate = U32(body + 4);
            bits = U16(body + 14);
        } else if (std::memcmp(data + pos, "data", 4) == 0) {
            samples = body;
            sampleBytes = std::min<size_t>(chunk, available);
        }
        pos += 8 + static_cast<size_t>(chunk) + (chunk & 1);
    }
    bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    bool ieee = format == 3 && bits == 32;
    if (!samples || channels == 0 || rate == 0 || !(pcm || ieee)) return nullptr;

    size_t width = bits / 8;
    size_t count = sampleBytes / width;
    auto clip = std::make_shared<AudioClip>(name);
    clip->channels = channels;
    clip->frequency = static_cast<int>(rate);
    clip->samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* s = samples + i * width;
        float v = 0;
        if (ieee) {
            std::memcpy(&v, s, 4);
        } else if (bits == 8) {
            v = (static_cast<int>(s[0]) - 128) / 128.0f;
        } else if (bits == 16) {
            v = static_cast<int16_t>(U16(s)) / 32768.0f;
        } else if (bits == 24) {
            int32_t x = (s[0] | (s[1] << 8) | (s[2] << 16));
            if (x & 0x800000) x |= ~0xFFFFFF;
            v = x / 8388608.0f;
        } else {
            v = static_cast<int32_t>(U32(s)) / 2147483648.0f;
        }
        clip->samples[i] = v;
    }
    clip->length = static_cast<double>(count / channels) / rate;
    return clip;
}

} // namespace engine
