#pragma once

#include "engine/assets/Asset.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine {

// What the main thread tells the output about one playing source: which clip, from where, how
// loud (source volume times the listener's, already clamped), and whether it loops.
struct AudioVoice {
    uint64_t id = 0;       // the source's object id
    uint64_t epoch = 0;    // the source's epoch: a change means "jump to `position`"
    std::shared_ptr<const AudioClip> clip;
    double position = 0;   // seconds into the clip when the main thread took the snapshot
    float gain = 1.0f;
    bool loop = false;
};

// Mixes the voices of the latest snapshot into interleaved float frames. The main thread calls
// SetVoices once per frame; an output thread calls Mix as its device asks for data. Each voice
// keeps its own read position between snapshots, so playback is continuous at the device's
// pace, and only takes the snapshot's position when the source jumped (a new epoch) or is new.
// Clips at another rate are read at the nearest sample, which is plenty for the short effects
// and music of the hub. Clips are read, never written, by the mixer: a clip must not change while
// it plays.
class AudioMixer {
public:
    void SetVoices(std::vector<AudioVoice> voices);
    // Fills `frames` frames of `channels` interleaved samples at `rate` Hz, each in [-1, 1].
    void Mix(float* out, size_t frames, int rate, int channels);
    size_t voiceCount() const;

private:
    struct Playing {
        AudioVoice voice;
        double cursor = 0;  // in clip sample frames
        bool ended = false;
    };

    mutable std::mutex mutex_;
    std::unordered_map<uint64_t, Playing> playing_;
};

} // namespace engine
