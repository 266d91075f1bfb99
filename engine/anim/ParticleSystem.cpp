/*
 * Keeps the timing and emission count of a burst effect. Awake may start it, Update advances it by
 * game time, and each start or loop adds the burst's count to a running total that Stop leaves
 * alone.
 */
#include "engine/anim/ParticleSystem.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/Time.h"

namespace engine {

HUBKIT_REGISTER_COMPONENT(ParticleSystem, "ParticleSystem");

void ParticleSystem::Play() {
    playing_ = true;
    time_ = 0;
    ++playCount_;
    // A negative count adds nothing, so the total never falls.
    emitted_ += burstCount > 0 ? burstCount : 0;
}

void ParticleSystem::Stop() {
    playing_ = false;
    time_ = 0;
}

void ParticleSystem::Awake() {
    if (playOnAwake) Play();
}

void ParticleSystem::Update() {
    if (!playing_) return;
    time_ += static_cast<float>(Time::deltaTime());
    if (time_ < duration) return;
    if (loop) {
        // The overshoot is dropped, so a frame longer than several bursts still starts just one.
        // playCount_ does not change here.
        time_ = 0;
        emitted_ += burstCount > 0 ? burstCount : 0;
    } else {
        Stop();
    }
}

void ParticleSystem::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "duration", duration);
    SceneReader::Read(fields, "loop", loop);
    SceneReader::Read(fields, "burstCount", burstCount);
    SceneReader::Read(fields, "playOnAwake", playOnAwake);
}

} // namespace engine
