#pragma once

#include "engine/audio/AudioMixer.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

// Where mixed sound goes. The null output drops it (headless machines, tests); a device output
// mixes the voices on a thread of its own and writes them to the machine's sound device.
class AudioOutput {
public:
    AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    virtual ~AudioOutput() = default;

    // Whether Submit does anything; the system skips building snapshots otherwise.
    virtual bool isDevice() const = 0;
    // The voices to play from now on; main thread, once per frame.
    virtual void Submit(std::vector<AudioVoice> voices) = 0;
};

class NullAudioOutput final : public AudioOutput {
public:
    bool isDevice() const override { return false; }
    void Submit(std::vector<AudioVoice>) override {}
};

// Opens a sound device by its name in the sound library ("default": the machine's default
// output); null when there is none (no sound library, no such device, or it refuses the format).
std::unique_ptr<AudioOutput> OpenDeviceAudioOutput(const std::string& device = "default");

} // namespace engine
