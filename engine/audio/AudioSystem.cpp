#include "engine/audio/AudioSystem.h"

#include "engine/audio/AudioListener.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"

#include <algorithm>
#include <atomic>

namespace engine {
namespace {

std::atomic<DeviceOutput>& Mode() {
    static std::atomic<DeviceOutput> mode{DeviceOutput::Auto};
    return mode;
}

} // namespace

AudioSystem::AudioSystem() {
    // A virtual clock runs ahead of real time, so a device would play the sound at the wrong
    // pace: only a really clocked loop is heard.
    bool wanted = Mode().load() == DeviceOutput::Auto && Engine::Instance().clock().kind() == ClockKind::Real;
    if (wanted) output_ = OpenDeviceAudioOutput();
    if (!output_) {
        // Said once per process, should a host make a new system per engine reset.
        static std::atomic<bool> told{false};
        if (wanted && !told.exchange(true)) Log::Info("audio: no sound device, sound plays on the null output");
        output_ = std::make_unique<NullAudioOutput>();
    }
}

AudioSystem::~AudioSystem() = default;

void AudioSystem::SetDeviceOutput(DeviceOutput mode) { Mode().store(mode); }
DeviceOutput AudioSystem::deviceOutput() { return Mode().load(); }

void AudioSystem::SetOutput(std::unique_ptr<AudioOutput> output) {
    output_ = output ? std::move(output) : std::make_unique<NullAudioOutput>();
}

void AudioSystem::Register(AudioSource& source) {
    ObjectRef<AudioSource> ref(&source);
    if (std::find(sources_.begin(), sources_.end(), ref) == sources_.end()) sources_.push_back(ref);
}

void AudioSystem::Unregister(AudioSource& source) {
    ObjectRef<AudioSource> ref(&source);
    std::erase(sources_, ref);
}

void AudioSystem::OnPhase(FramePhase phase) {
    if (phase != FramePhase::Network) return;
    double dt = Time::unscaledDeltaTime();
    std::erase_if(sources_, [](const ObjectRef<AudioSource>& ref) { return !ref; });
    // Over a copy of the handles: a source only changes its own state here, but stays safe if
    // that ever calls out.
    auto sources = sources_;
    for (auto& ref : sources)
        if (AudioSource* source = ref.Get(); source && source->isActiveAndEnabled()) source->Advance(dt);
    if (output_->isDevice()) SubmitVoices();
}

void AudioSystem::SubmitVoices() {
    std::vector<AudioVoice> voices;
    float master = std::clamp(AudioListener::volume, 0.0f, 1.0f);
    for (auto& ref : sources_) {
        AudioSource* source = ref.Get();
        if (!source || !source->isPlaying() || !source->clip || source->pendingDelay() > 0) continue;
        AudioVoice voice;
        voice.id = source->instanceId();
        voice.epoch = source->epoch();
        voice.clip = source->clip;
        voice.position = source->time();
        voice.gain = std::clamp(source->volume, 0.0f, 1.0f) * master;
        voice.loop = source->loop;
        voices.push_back(std::move(voice));
    }
    output_->Submit(std::move(voices));
}

} // namespace engine
