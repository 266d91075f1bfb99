#pragma once

#include "engine/core/Component.h"

#include <cstdint>

namespace engine {

// A particle burst, without particles: nothing is drawn headless, but a burst has its timing
// (duration, looping) and emits its count, so code that plays effects can be run and checked.
class ParticleSystem : public Component {
public:
    float duration = 1.0f;  // seconds of one burst, on game time
    bool loop = false;
    int burstCount = 10;    // particles emitted at the start of a burst
    bool playOnAwake = false;

    // Starts a burst from the beginning (also when one is running).
    void Play();
    void Stop();
    bool isPlaying() const { return playing_; }
    float time() const { return time_; }
    // Bursts started since the component was made, and particles emitted by them.
    int playCount() const { return playCount_; }
    int64_t particlesEmitted() const { return emitted_; }

    void Awake() override;
    void Update() override;
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    bool playing_ = false;
    float time_ = 0;
    int playCount_ = 0;
    int64_t emitted_ = 0;
};

} // namespace engine
