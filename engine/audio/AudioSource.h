#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Component.h"

#include <cstdint>
#include <memory>

namespace engine {

// Plays one clip on its object. Playback time follows the engine's unscaled clock, advanced by
// the AudioSystem at the start of each frame, so "the clip has ended" is decided the same way
// with or without a sound device, and with the virtual clock in tests. A source that is not
// active and enabled does not play: disabling it stops it.
//
// Main thread only.
class AudioSource : public Component {
public:
    std::shared_ptr<AudioClip> clip;
    float volume = 1.0f;   // 0..1; values outside are clamped at the output
    bool loop = false;
    bool playOnAwake = true;  // starts the clip when the source is enabled, if it has one

    // Starts the clip from the beginning (restarting it when it plays already).
    void Play();
    // Starts the clip from the beginning once `delay` seconds have passed; until then the source
    // counts as playing.
    void PlayDelayed(double delay);
    // Stops and rewinds.
    void Stop();
    // Holds the position; UnPause (or Play) goes on.
    void Pause();
    void UnPause();

    // Playing or waiting to start (PlayDelayed), and not paused.
    bool isPlaying() const { return playing_ && !paused_; }
    bool isPaused() const { return playing_ && paused_; }
    // The position in the clip, in seconds.
    double time() const { return position_; }
    void SetTime(double seconds);

    // Moves playback on by `seconds`; the AudioSystem calls it once per frame. A clip that runs
    // out stops the source (rewound) unless it loops.
    void Advance(double seconds);
    // Changes whenever the position jumps (start, stop, seek), so an output that keeps its own
    // read position knows when to take the source's again.
    uint64_t epoch() const { return epoch_; }
    // Seconds left before a delayed start.
    double pendingDelay() const { return delay_; }

    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    bool CanPlay(const char* what) const;

    bool playing_ = false;
    bool paused_ = false;
    double position_ = 0;
    double delay_ = 0;
    uint64_t epoch_ = 0;
};

} // namespace engine
