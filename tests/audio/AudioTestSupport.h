#pragma once

#include "engine/assets/Asset.h"
#include "engine/audio/AudioOutput.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audiotest {

// A 16-bit PCM WAV file of `frames` frames of a constant level.
inline std::string MakeWav(int rate, int channels, int frames, int16_t level = 8000) {
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    uint32_t dataBytes = static_cast<uint32_t>(frames) * channels * 2;
    std::string out = "RIFF";
    u32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    u32(out, 16);
    u16(out, 1);
    u16(out, static_cast<uint16_t>(channels));
    u32(out, static_cast<uint32_t>(rate));
    u32(out, static_cast<uint32_t>(rate * channels * 2));
    u16(out, static_cast<uint16_t>(channels * 2));
    u16(out, 16);
    out += "data";
    u32(out, dataBytes);
    for (int i = 0; i < frames * channels; ++i) u16(out, static_cast<uint16_t>(level));
    return out;
}

// A clip of `seconds` of one constant sample value, without going through a decoder.
inline std::shared_ptr<engine::AudioClip> MakeClip(const std::string& name, double seconds, int rate = 1000,
                                                   int channels = 1, float level = 0.5f) {
    auto clip = std::make_shared<engine::AudioClip>(name);
    clip->frequency = rate;
    clip->channels = channels;
    size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    clip->samples.assign(frames * channels, level);
    clip->length = static_cast<double>(frames) / rate;
    return clip;
}

// An output that counts as a device and keeps the last voices it was given.
class RecordingOutput final : public engine::AudioOutput {
public:
    explicit RecordingOutput(std::vector<engine::AudioVoice>* last) : last_(last) {}
    bool isDevice() const override { return true; }
    void Submit(std::vector<engine::AudioVoice> voices) override { *last_ = std::move(voices); }

private:
    std::vector<engine::AudioVoice>* last_;
};

} // namespace audiotest
