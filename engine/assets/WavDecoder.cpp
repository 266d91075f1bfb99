/*
 * Parses a WAV file held in memory and converts its samples to floats. Read walks the chunks once,
 * keeping the first "fmt " and the first "data" chunk, then checks the format, block size, frame
 * count and content limits before it allocates the clip and fills it through Sample. Decode wraps
 * Read and reduces an error to null.
 */
#include "engine/assets/WavDecoder.h"

#include "engine/assets/ContentLimits.h"

#include <cstring>

namespace engine {
namespace {

// Builds the little-endian value byte by byte, so alignment and host byte order do not matter. The
// top byte is widened first because shifting a value of 128 or more by 24 would overflow int.
uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

Error Invalid(std::string message) { return Fail("WAV: " + std::move(message), ErrorKind::Invalid); }

struct Format {
    uint16_t code = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

// Relies on Read having accepted the code and bit width, so the default case means 32-bit
// integers. Integers are divided by half their range: at 16 bits, -32768 gives -1 and 32767 just
// under 1. Floats are returned as stored and may lie outside that range.
float Sample(const unsigned char* s, const Format& format) {
    if (format.code == 3) {
        float v;
        std::memcpy(&v, s, 4);
        return v;
    }
    switch (format.bits) {
    case 8:
        // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives about 0.992.
        return (static_cast<int>(s[0]) - 128) / 128.0f;
    case 16:
        return static_cast<int16_t>(U16(s)) / 32768.0f;
    case 24: {
        int32_t x = s[0] | (s[1] << 8) | (s[2] << 16);
        // Extends the sign of a 24-bit value: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
        if (x & 0x800000) x -= 0x1000000;
        return static_cast<float>(x) / 8388608.0f;
    }
    default:
        return static_cast<float>(static_cast<int32_t>(U32(s))) / 2147483648.0f;
    }
}

} // namespace

Result<std::shared_ptr<AudioClip>> WavDecoder::Read(const std::string& name, const std::string& bytes) {
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return Invalid("not a RIFF/WAVE file");

    Format format;
    bool haveFormat = false;
    const unsigned char* samples = nullptr;
    size_t sampleBytes = 0;
    // Chunks follow each other to the end of the file, each padded to an even length; a pad byte
    // missing after the last one is tolerated.
    for (size_t pos = 12; pos + 8 <= size;) {
        const uint32_t chunk = U32(data + pos + 4);
        const unsigned char* body = data + pos + 8;
        // The loop condition guarantees that pos + 8 fits, so this subtraction cannot wrap.
        if (chunk > size - pos - 8) return Invalid("a chunk declares more bytes than the file holds");
        if (std::memcmp(data + pos, "fmt ", 4) == 0 && !haveFormat) {
            if (chunk < 16) return Invalid("the \"fmt \" chunk is too short");
            format = {U16(body), U16(body + 2), U32(body + 4), U16(body + 12), U16(body + 14)};
            haveFormat = true;
        } else if (std::memcmp(data + pos, "data", 4) == 0 && !samples) {
            if (!haveFormat) return Invalid("the samples come before their format");
            // Points into the caller's bytes, which outlive the conversion below. It is set even
            // for a chunk of 0 bytes, so an empty "data" chunk still counts as found.
            samples = body;
            sampleBytes = chunk;
        }
        // A 5-byte chunk advances 8 + 5 + 1 = 14 bytes, the last being its padding.
        pos += 8 + static_cast<size_t>(chunk) + (chunk & 1);
    }
    if (!haveFormat) return Invalid("no \"fmt \" chunk");
    if (!samples) return Invalid("no \"data\" chunk");
    const bool pcm = format.code == 1 && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
    const bool ieee = format.code == 3 && format.bits == 32;
    if (!pcm && !ieee)
        return Invalid("format " + std::to_string(format.code) + " with " + std::to_string(format.bits) +
                       "-bit samples is not one this build reads");
    if (format.channels == 0) return Invalid("0 channels");
    if (format.rate == 0) return Invalid("a sample rate of 0");
    const size_t width = format.bits / 8;
    const size_t frameBytes = width * format.channels;
    // 16-bit stereo needs 2 * 2 = 4 bytes per frame; any other block size is refused because the
    // conversion assumes tightly packed samples.
    if (format.blockAlign != frameBytes)
        return Invalid("a block of " + std::to_string(format.blockAlign) + " bytes for frames of " +
                       std::to_string(frameBytes));
    if (sampleBytes % frameBytes != 0)
        return Invalid(std::to_string(sampleBytes) + " bytes of samples are not a whole number of " +
                       std::to_string(frameBytes) + "-byte frames");
    const size_t frames = sampleBytes / frameBytes;
    if (auto fits = CheckAudioShape(format.channels, format.rate, frames, ContentLimits::Get()); !fits)
        return Fail("WAV: " + fits.message(), fits.kind());

    auto clip = std::make_shared<AudioClip>(name);
    clip->channels = format.channels;
    clip->frequency = static_cast<int>(format.rate);
    const size_t count = frames * format.channels;
    clip->samples.resize(count);
    for (size_t i = 0; i < count; ++i) clip->samples[i] = Sample(samples + i * width, format);
    // Counted in frames, not samples, so stereo does not double it: 44100 frames at 22050 Hz last
    // 2 seconds.
    clip->length = static_cast<double>(frames) / format.rate;
    return clip;
}

std::shared_ptr<AudioClip> WavDecoder::Decode(const std::string& name, const std::string& bytes) {
    auto clip = Read(name, bytes);
    return clip ? std::move(*clip) : nullptr;
}

} // namespace engine
