#include "hub/ui/AudioManager.h"

namespace hub {

void AudioManager::PlayBgMusic(std::shared_ptr<engine::AudioClip> clip, bool isContinue) {
    if (!clip) return;
    if (isContinue && bgmPlaying_ && bgmClip_ == clip) return;
    bgmClip_ = std::move(clip);
    bgmPlaying_ = true;
    ++bgmStarts_;
}

void AudioManager::StopBgMusic() { bgmPlaying_ = false; }

void AudioManager::PlaySoundEffect(std::shared_ptr<engine::AudioClip> clip, float, float) {
    if (!clip) return;
    lastEffect_ = std::move(clip);
}

} // namespace hub
