/*
 * Resamples the current voices and sums them into one output buffer. SetVoices replaces the voice
 * table with a new snapshot but carries over the cursors of voices it recognises, and Mix moves
 * those cursors forward. Both hold the same mutex, so a snapshot never changes in the middle of a
 * buffer.
 */
#include "engine/audio/AudioMixer.h"

#include <algorithm>

namespace engine {

void AudioMixer::SetVoices(std::vector<AudioVoice> voices) {
    std::lock_guard lock(mutex_);
    std::unordered_map<uint64_t, Playing> next;
    for (auto& voice : voices) {
        // Mix divides by the channel count, so such clips must not enter the table.
        if (!voice.clip || voice.clip->channels <= 0 || voice.clip->frequency <= 0) continue;
        Playing entry;
        auto old = playing_.find(voice.id);
        // Gain and loop still come from the new snapshot. Carrying `ended` over keeps a finished
        // voice silent while the main thread still lists it.
        if (old != playing_.end() && old->second.voice.epoch == voice.epoch && old->second.voice.clip == voice.clip) {
            entry.cursor = old->second.cursor;
            entry.ended = old->second.ended;
        } else {
            // Seconds become clip frames: 0.5 s at 44100 Hz is frame 22050.
            entry.cursor = voice.position * voice.clip->frequency;
        }
        entry.voice = std::move(voice);
        uint64_t id = entry.voice.id;
        next[id] = std::move(entry);
    }
    playing_.swap(next);
}

size_t AudioMixer::voiceCount() const {
    std::lock_guard lock(mutex_);
    return playing_.size();
}

void AudioMixer::Mix(float* out, size_t frames, int rate, int channels) {
    std::fill(out, out + frames * static_cast<size_t>(channels), 0.0f);
    if (rate <= 0 || channels <= 0) return;
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : playing_) {
        if (entry.ended) continue;
        const AudioClip& clip = *entry.voice.clip;
        const int clipChannels = clip.channels;
        const size_t clipFrames = clip.samples.size() / static_cast<size_t>(clipChannels);
        if (clipFrames == 0) continue;
        // A 22050 Hz clip on a 44100 Hz output steps by 0.5, so each clip frame is used twice.
        const double step = static_cast<double>(clip.frequency) / rate;
        const float gain = entry.voice.gain;
        for (size_t f = 0; f < frames; ++f) {
            if (entry.cursor >= static_cast<double>(clipFrames)) {
                if (!entry.voice.loop) {
                    entry.ended = true;
                    break;
                }
                // Removes whole passes and keeps the fraction: cursor 250.5 in a 100-frame clip
                // becomes 50.5.
                entry.cursor -= static_cast<double>(clipFrames) * static_cast<size_t>(entry.cursor / clipFrames);
            }
            size_t frame = static_cast<size_t>(entry.cursor);
            const float* src = clip.samples.data() + frame * static_cast<size_t>(clipChannels);
            float* dst = out + f * static_cast<size_t>(channels);
            for (int c = 0; c < channels; ++c) {
                // Mono feeds every output channel; wider clips map channel to channel, and an
                // output wider than the clip repeats the clip's last channel.
                dst[c] += src[std::min(c, clipChannels - 1)] * gain;
            }
            entry.cursor += step;
        }
    }
    // Clamped only after all voices are summed, so a loud partial sum can still be cancelled by a
    // later voice.
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

} // namespace engine
