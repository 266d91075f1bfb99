/*
 * Keeps the playback state of one source: playing and paused flags, a position, a remaining delay
 * and an epoch counter. OnEnable registers the source with the AudioSystem, which calls Advance
 * each frame and then copies position and epoch into the voice it submits. Jumps made by Play,
 * Stop, UnPause or SetTime raise the epoch so that the output takes the new position; ordinary
 * progress in Advance, including a loop's wrap, leaves it alone.
 */
#include "engine/audio/AudioSource.h"

#include "engine/audio/AudioSystem.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace engine {

HUBKIT_REGISTER_COMPONENT(AudioSource, "AudioSource");

namespace {

// Accumulated frame steps fall short of a clip's length by rounding; a clip counts as ended
// within this margin.
constexpr double kEndEpsilon = 1e-9;

} // namespace

bool AudioSource::CanPlay(const char* what) const {
    if (isActiveAndEnabled()) return true;
    Log::Warning(std::string("AudioSource.") + what + " on a disabled source (\"" +
                 (gameObject() ? gameObject()->name() : std::string()) + "\") plays nothing");
    return false;
}

void AudioSource::Play() {
    if (!CanPlay("Play")) return;
    playing_ = true;
    paused_ = false;
    position_ = 0;
    delay_ = 0;
    ++epoch_;
}

void AudioSource::PlayDelayed(double delay) {
    if (!CanPlay("PlayDelayed")) return;
    playing_ = true;
    paused_ = false;
    position_ = 0;
    delay_ = std::max(0.0, delay);
    ++epoch_;
}

void AudioSource::Stop() {
    // A source already at rest keeps its epoch; one that is not playing but was moved by SetTime
    // is still rewound.
    if (!playing_ && position_ == 0) return;
    playing_ = false;
    paused_ = false;
    position_ = 0;
    delay_ = 0;
    ++epoch_;
}

void AudioSource::Pause() {
    if (playing_) paused_ = true;
}

void AudioSource::UnPause() {
    if (!playing_ || !paused_) return;
    paused_ = false;
    // The output keeps its own read position, so a new epoch makes it resume exactly at position_.
    ++epoch_;
}

void AudioSource::SetTime(double seconds) {
    double length = clip ? clip->length : 0;
    position_ = std::clamp(seconds, 0.0, length);
    ++epoch_;
}

void AudioSource::Advance(double seconds) {
    if (!playing_ || paused_ || seconds <= 0) return;
    if (delay_ > 0) {
        double used = std::min(delay_, seconds);
        delay_ -= used;
        // Only what the delay leaves of the step moves the clip: 0.01 s of delay and a 0.016 s
        // step start it at 0.006 s.
        seconds -= used;
        if (delay_ > kEndEpsilon) return;
        delay_ = 0;
    }
    if (!clip) {
        Stop();
        return;
    }
    double length = clip->length;
    position_ += seconds;
    if (position_ + kEndEpsilon < length) return;
    if (loop && length > 0) {
        // Keeps the overshoot, so loops do not drift: 2.05 s in a 2 s clip becomes 0.05 s.
        position_ = std::fmod(position_, length);
        // A position just short of the end passes through fmod unchanged and has to wrap here.
        if (length - position_ <= kEndEpsilon) position_ = 0;
    } else if (!loop) {
        Stop();
    } else {
        position_ = 0;  // a looping empty clip plays silence for ever
    }
}

void AudioSource::OnEnable() {
    Engine::Instance().System<AudioSystem>().Register(*this);
    if (playOnAwake && clip) Play();
}

void AudioSource::OnDisable() {
    Stop();
    if (auto* system = Engine::Instance().FindSystem<AudioSystem>()) system->Unregister(*this);
}

void AudioSource::OnDestroy() {
    if (auto* system = Engine::Instance().FindSystem<AudioSystem>()) system->Unregister(*this);
}

void AudioSource::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    if (fields.contains("clip")) clip = reader.AssetAs<AudioClip>(fields["clip"]);
    SceneReader::Read(fields, "volume", volume);
    SceneReader::Read(fields, "loop", loop);
    SceneReader::Read(fields, "playOnAwake", playOnAwake);
}

} // namespace engine
