#pragma once

#include "engine/assets/Asset.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Object.h"
#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hub {

// Where clips named by path come from: the engine's built-in resources (at once), or a file
// streamed from the persistent data folder, failing that from the streaming-assets folder.
enum class LoadPath { Resources = 0, StreamingAssets = 1 };

// The one place that plays sound: fire-and-forget sound effects (optionally delayed), any number
// of music tracks addressed by a GUID or by the resource path they were started with, and one
// background-music channel on the manager's own object.
//
// Every effect and track is a child object of the manager carrying one audio source: an effect is
// named after its clip and destroys itself once the clip has played; a track is named "Music_" +
// its GUID and lives until stopped, StopAll, or the clean-up on the fixed step finds it finished
// (a looping track is never collected). Children of the manager survive scene changes with it.
//
// Main thread only; streamed loads and delayed effects are step operations of the manager.
class AudioManager : public Manager<AudioManager> {
public:
    static constexpr const char* ObjectName = "[AudioManager]";
    using ClipCallback = std::function<void(std::shared_ptr<engine::AudioClip>)>;

    LoadPath loadPath = LoadPath::Resources;
    // Put before every resource path when a call asks for it.
    std::string searchPath;

    // The background-music channel.
    engine::AudioSource* BgmAudioSource() const { return m_musicAS.Get(); }
    // The engine's master listener volume: scales every sound of the app.
    float volume() const;
    void SetVolume(float value);
    // The background channel's own volume.
    float bgMusicVolume() const;
    void SetBgMusicVolume(float value);

    // Loads the clip by path and plays it as a sound effect; nothing at all (not even a load)
    // while the master volume is below 0.01.
    void PlaySoundEffect(const std::string& resourcePath, float volume = 1.0f, float delay = 0.0f,
                         bool useSearchPath = true);
    void PlaySoundEffect(std::shared_ptr<engine::AudioClip> clip, float volume = 1.0f, float delay = 0.0f);
    // Destroys the first non-looping sound object whose name contains `resourcePath`.
    void StopSoundEffect(const std::string& resourcePath);

    // Starts, or restarts when stopped, the track of this path; its GUID, or nothing when the
    // clip is missing or is still being streamed.
    std::optional<std::string> PlayMusic(const std::string& resourcePath, float volume = 1.0f, bool isLoop = true,
                                         bool dontDestroy = false, bool useSearchPath = true);
    // A new track; its GUID, or nothing without a clip.
    std::optional<std::string> PlayMusic(std::shared_ptr<engine::AudioClip> clip, float volume = 1.0f,
                                         bool isLoop = true, bool dontDestroy = false);
    void StopMusicByGUID(const std::string& guid);
    void StopMusicByPath(const std::string& path);
    engine::AudioSource* GetMusicByGUID(const std::string& guid) const;
    engine::AudioSource* GetMusicByPath(const std::string& path) const;

    // Puts a clip on the background channel and starts it from the beginning, unless isContinue
    // is set and the channel already plays this very clip. Loop flag and volume are left alone.
    void PlayBgMusic(const std::string& resourcePath, bool isContinue = true, bool useSearchPath = true);
    void PlayBgMusic(std::shared_ptr<engine::AudioClip> clip, bool isContinue = true);
    void StopBgMusic();

    // Stops and destroys every track and every sound effect (delayed ones too); the background
    // channel stops only with stopBgMusic.
    void StopAll(bool stopBgMusic = false);

    void FixedUpdate() override;

protected:
    void OnCreated() override;

private:
    std::string FullName(const std::string& resourcePath, bool useSearchPath) const;
    // Built-in resources answer at once (null and a warning when missing); a streamed load
    // answers later through `onLoaded`, and not at all when the file is missing.
    std::shared_ptr<engine::AudioClip> LoadBuiltIn(const std::string& resourcePath, bool useSearchPath) const;
    void LoadStreamed(const std::string& resourcePath, bool useSearchPath, ClipCallback onLoaded);
    engine::Routine StreamClip(std::string fullName, ClipCallback onLoaded);
    engine::Routine DestroyAfter(engine::ObjectRef<engine::GameObject> object, double seconds);
    engine::Routine PlayEffectDelayed(engine::ObjectRef<engine::AudioSource> source, double delay, double length);
    // When a live track is recorded under `resourcePath`: restarts it if stopped, sets `guid` to
    // its identifier (nothing when it has none) and answers true.
    bool ResumeTrackOfPath(const std::string& resourcePath, bool isLoop, std::optional<std::string>& guid);
    // Starts a track for a clip loaded by path and records it under the path.
    std::optional<std::string> StartTrackOfPath(const std::string& resourcePath, std::shared_ptr<engine::AudioClip> clip,
                                                float volume, bool isLoop, bool dontDestroy);
    std::optional<std::string> GuidOf(const engine::AudioSource* source) const;

    engine::ObjectRef<engine::AudioSource> m_musicAS;
    std::map<std::string, engine::ObjectRef<engine::AudioSource>> m_musicAudio;
    std::map<std::string, engine::ObjectRef<engine::AudioSource>> m_musicPathAudio;
    std::vector<std::string> m_removeGuids;
};

} // namespace hub
