#pragma once

#include "engine/assets/Asset.h"
#include "hub/core/Manager.h"

#include <memory>

namespace hub {

// The single sound player: sound effects, music tracks and one background-music channel.
//
// This build keeps the background channel's clip and the last effect played; sound output lands
// with the audio engine.
class AudioManager : public Manager<AudioManager> {
public:
    static constexpr const char* ObjectName = "[AudioManager]";

    // Puts a clip on the background channel; with isContinue, a clip already playing there is
    // not restarted.
    void PlayBgMusic(std::shared_ptr<engine::AudioClip> clip, bool isContinue = true);
    void StopBgMusic();
    void PlaySoundEffect(std::shared_ptr<engine::AudioClip> clip, float volume = 1.0f, float delay = 0.0f);

    const std::shared_ptr<engine::AudioClip>& bgmClip() const { return bgmClip_; }
    bool bgmPlaying() const { return bgmPlaying_; }
    int bgmStarts() const { return bgmStarts_; }
    const std::shared_ptr<engine::AudioClip>& lastEffect() const { return lastEffect_; }

private:
    std::shared_ptr<engine::AudioClip> bgmClip_;
    std::shared_ptr<engine::AudioClip> lastEffect_;
    bool bgmPlaying_ = false;
    int bgmStarts_ = 0;
};

} // namespace hub
