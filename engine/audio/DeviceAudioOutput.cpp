#include "engine/audio/AudioOutput.h"

#include <atomic>
#include <system_error>
#include <thread>

// The device output speaks to the machine's sound server through ALSA. The library is opened at
// run time, not linked: a machine without it (a build box, a container) still runs the engine,
// with the null output. The build needs the ALSA headers only for the declarations; without
// them the engine has no device output at all.
#if __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#define HUBKIT_HAS_ALSA 1
#endif

namespace engine {

#ifdef HUBKIT_HAS_ALSA
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr unsigned kLatencyMicroseconds = 80000;
constexpr size_t kPeriodFrames = 1024;

// The few library entry points the output uses, looked up once.
struct Alsa {
    void* library = nullptr;
    decltype(&snd_pcm_open) open = nullptr;
    decltype(&snd_pcm_set_params) setParams = nullptr;
    decltype(&snd_pcm_nonblock) nonblock = nullptr;
    decltype(&snd_pcm_writei) writei = nullptr;
    decltype(&snd_pcm_recover) recover = nullptr;
    decltype(&snd_pcm_drop) drop = nullptr;
    decltype(&snd_pcm_close) close = nullptr;
    decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;

    bool Load() {
        library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            return fn != nullptr;
        };
        return get(open, "snd_pcm_open") && get(setParams, "snd_pcm_set_params") &&
               get(nonblock, "snd_pcm_nonblock") && get(writei, "snd_pcm_writei") &&
               get(recover, "snd_pcm_recover") && get(drop, "snd_pcm_drop") && get(close, "snd_pcm_close") &&
               get(setErrorHandler, "snd_lib_error_set_handler");
    }
};

// The library would print its own complaints (no card, no server) to stderr; a missing device
// is an expected case here, reported once by the audio system instead.
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

const Alsa* LoadedAlsa() {
    static Alsa* alsa = [] {
        auto* made = new Alsa();
        if (!made->Load()) return static_cast<Alsa*>(nullptr);
        made->setErrorHandler(&QuietErrors);
        return made;
    }();
    return alsa;
}

class AlsaAudioOutput final : public AudioOutput {
public:
    AlsaAudioOutput(const Alsa& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm), thread_([this] { Run(); }) {}
    ~AlsaAudioOutput() override {
        stop_.store(true);
        thread_.join();
        alsa_.drop(pcm_);
        alsa_.close(pcm_);
    }

    bool isDevice() const override { return true; }
    void Submit(std::vector<AudioVoice> voices) override { mixer_.SetVoices(std::move(voices)); }

private:
    // The output thread: mixes a period at a time and blocks in the device's write, which paces
    // it. It touches nothing but the mixer and the device.
    void Run() {
        std::vector<float> mixed(kPeriodFrames * kChannels);
        std::vector<int16_t> pcm(kPeriodFrames * kChannels);
        while (!stop_.load()) {
            mixer_.Mix(mixed.data(), kPeriodFrames, kRate, kChannels);
            for (size_t i = 0; i < mixed.size(); ++i) pcm[i] = static_cast<int16_t>(mixed[i] * 32767.0f);
            size_t done = 0;
            while (done < kPeriodFrames && !stop_.load()) {
                snd_pcm_sframes_t wrote =
                    alsa_.writei(pcm_, pcm.data() + done * kChannels, kPeriodFrames - done);
                if (wrote < 0) {
                    // An underrun or a suspended device: recover and go on; anything else ends
                    // the output (sound stops, the engine goes on).
                    if (alsa_.recover(pcm_, static_cast<int>(wrote), 1) < 0) return;
                    continue;
                }
                done += static_cast<size_t>(wrote);
            }
        }
    }

    const Alsa& alsa_;
    snd_pcm_t* pcm_;
    AudioMixer mixer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts once everything it uses is ready
};

} // namespace

std::unique_ptr<AudioOutput> OpenDeviceAudioOutput(const std::string& device) {
    const Alsa* alsa = LoadedAlsa();
    if (!alsa) return nullptr;
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device held by another program fails at once instead of
    // stalling start-up; writes then block, which paces the output thread.
    if (alsa->open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (alsa->nonblock(pcm, 0) < 0 ||
        alsa->setParams(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels, kRate, 1,
                        kLatencyMicroseconds) < 0) {
        alsa->close(pcm);
        return nullptr;
    }
    try {
        return std::make_unique<AlsaAudioOutput>(*alsa, pcm);
    } catch (const std::system_error&) {
        // No output thread to be had: no device sound, as when no device can be opened.
        alsa->close(pcm);
        return nullptr;
    }
}

#else

std::unique_ptr<AudioOutput> OpenDeviceAudioOutput(const std::string&) { return nullptr; }

#endif

} // namespace engine
