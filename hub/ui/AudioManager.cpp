/*
 * Plays sounds by giving each effect or track a child object with its own audio source, while
 * background music uses one source on the manager itself. Calls by path first obtain a clip, at
 * once or through a streaming routine, then join the overloads that take a clip. Tracks are
 * recorded by GUID and, when started by path, also by path; both maps refer to the same source and
 * have to be kept in step. FixedUpdate collects finished tracks, and routines remove finished
 * effects.
 */
#include "hub/ui/AudioManager.h"

#include "engine/assets/Resources.h"
#include "engine/audio/AudioListener.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/assets/PathUtil.h"
#include "hub/util/Util.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace hub {

void AudioManager::OnCreated() {
    gameObject()->SetName(ObjectName);
    // A source already on the object is taken over with its own settings; only one added here is
    // made to loop and kept from playing on awake.
    auto* source = gameObject()->GetComponent<engine::AudioSource>();
    if (!source) {
        source = gameObject()->AddComponent<engine::AudioSource>();
        source->loop = true;
        source->playOnAwake = false;
    }
    m_musicAS = engine::ObjectRef<engine::AudioSource>(source);
}

float AudioManager::volume() const { return engine::AudioListener::volume; }
void AudioManager::SetVolume(float value) { engine::AudioListener::volume = value; }

float AudioManager::bgMusicVolume() const {
    auto* channel = m_musicAS.Get();
    return channel ? channel->volume : 0.0f;
}

void AudioManager::SetBgMusicVolume(float value) {
    if (auto* channel = m_musicAS.Get()) channel->volume = value;
}

std::string AudioManager::FullName(const std::string& resourcePath, bool useSearchPath) const {
    // Joined as they are, with no separator added, so searchPath has to bring its own trailing
    // slash.
    return useSearchPath ? searchPath + resourcePath : resourcePath;
}

std::shared_ptr<engine::AudioClip> AudioManager::LoadBuiltIn(const std::string& resourcePath, bool useSearchPath) const {
    auto clip = engine::Resources::Load<engine::AudioClip>(FullName(resourcePath, useSearchPath));
    if (!clip) engine::Log::Warning("Sound not found: " + resourcePath);
    return clip;
}

void AudioManager::LoadStreamed(const std::string& resourcePath, bool useSearchPath, ClipCallback onLoaded) {
    // The full name is fixed at the call, so changing searchPath during the load does not affect
    // it.
    StartRoutine(StreamClip(FullName(resourcePath, useSearchPath), std::move(onLoaded)));
}

// Both parameters are taken by value because the routine outlives the call: references would
// dangle after the first wait.
engine::Routine AudioManager::StreamClip(std::string fullName, ClipCallback onLoaded) {
    // A copy in the persistent data folder (an update) wins over the one shipped with the app.
    std::string persistent = PathUtil::persistentDataPath() + fullName;
    // The file test needs a bare path, hence the stripped scheme, while the request below gets the
    // address as it was. With an error code, a failed test counts as no such file instead of
    // throwing.
    std::error_code ec;
    std::string url = fs::is_regular_file(PathUtil::StripFileScheme(persistent), ec)
                          ? persistent
                          : PathUtil::streamingAssetPath() + fullName;

    auto request = engine::WebRequest::Get(url);
    co_await request->SendWebRequest();
    if (!request->error().empty()) {
        engine::Log::Warning("Sound not found: " + request->error());
        co_return;
    }
    auto* body = request->GetDownloadHandler<engine::DownloadHandlerBuffer>();
    if (!body) co_return;
    // For "music/theme.ogg" the asset is named "theme" and the extension passed is ".ogg". The
    // cast gives null when the bytes yield some other kind of asset.
    fs::path file(fullName);
    auto clip = std::dynamic_pointer_cast<engine::AudioClip>(
        engine::Resources::FromBytes(file.stem().string(), file.extension().string(), body->text()));
    // A file that does not decode as audio is dropped without a word.
    if (clip && onLoaded) onLoaded(std::move(clip));
}

// ---- Sound effects

void AudioManager::PlaySoundEffect(const std::string& resourcePath, float volume, float delay, bool useSearchPath) {
    // Tested only at the call. The overload taking a clip has no such test, so a streamed effect
    // still plays if the volume drops during the load.
    if (engine::AudioListener::volume < 0.01f) return;
    // Captures copies, as a streamed load calls this after the caller's arguments are gone. Both
    // routes call it only with a clip that exists.
    auto play = [this, resourcePath, volume, delay](std::shared_ptr<engine::AudioClip> clip) {
        // The child object takes its name from the clip, and StopSoundEffect searches those names.
        // Without this line an effect could not be found by its path.
        clip->name = resourcePath;
        PlaySoundEffect(std::move(clip), volume, delay);
    };
    if (loadPath == LoadPath::StreamingAssets) {
        LoadStreamed(resourcePath, useSearchPath, play);
        return;
    }
    if (auto clip = LoadBuiltIn(resourcePath, useSearchPath)) play(std::move(clip));
}

void AudioManager::PlaySoundEffect(std::shared_ptr<engine::AudioClip> clip, float volume, float delay) {
    if (!clip) return;
    auto* object = engine::GameObject::Create(clip->name, gameObject());
    auto* source = object->AddComponent<engine::AudioSource>();
    source->playOnAwake = false;
    source->loop = false;
    source->volume = volume;
    source->clip = clip;
    if (delay <= 0) {
        source->Play();
        // The routine gets an ObjectRef, not a pointer, because the effect may be destroyed before
        // its time is up; the reference then yields null.
        StartRoutine(DestroyAfter(engine::ObjectRef<engine::GameObject>(object), clip->length));
    } else {
        // With a delay of 0.5 and a length of 2 seconds, the effect starts at 0.5 and its object
        // goes at 2.5.
        StartRoutine(PlayEffectDelayed(engine::ObjectRef<engine::AudioSource>(source), delay, clip->length));
    }
}

engine::Routine AudioManager::DestroyAfter(engine::ObjectRef<engine::GameObject> object, double seconds) {
    co_await engine::WaitForSeconds(seconds);
    if (auto* o = object.Get()) engine::GameObject::Destroy(o);
}

engine::Routine AudioManager::PlayEffectDelayed(engine::ObjectRef<engine::AudioSource> source, double delay,
                                                double length) {
    co_await engine::WaitForSeconds(delay);
    // StopAll (or StopSoundEffect) may have ended the effect while it waited.
    if (auto* s = source.Get()) s->Play();
    else co_return;
    co_await engine::WaitForSeconds(length);
    // Looked up afresh, since the effect may have been stopped during this second wait too.
    if (auto* s = source.Get(); s && s->gameObject()) engine::GameObject::Destroy(s->gameObject());
}

void AudioManager::StopSoundEffect(const std::string& resourcePath) {
    engine::AudioSource* channel = m_musicAS.Get();
    for (auto* source : gameObject()->GetComponentsInChildren<engine::AudioSource>()) {
        // Leaves out the background channel and whatever loops. A track started without looping is
        // still a candidate, under its "Music_" name.
        if (source == channel || source->loop) continue;
        engine::GameObject* object = source->gameObject();
        // A destroyed object can still be listed while its removal is pending. Skipping it lets a
        // second call reach the next matching effect instead of the same one again.
        if (object->isPendingDestroy()) continue;
        // Any part of the name will do: "hit" also stops "sfx/hit_big", and an empty path matches
        // every name.
        if (object->name().find(resourcePath) != std::string::npos) {
            engine::GameObject::Destroy(object);
            return;
        }
    }
}

// ---- Music tracks

std::optional<std::string> AudioManager::PlayMusic(std::shared_ptr<engine::AudioClip> clip, float volume, bool isLoop,
                                                   bool dontDestroy) {
    if (!clip) return std::nullopt;
    std::string id = Util::GUID();
    // A track is a child of the manager, whose object survives scene changes: dontDestroy holds
    // for every track without marking it on its own.
    (void)dontDestroy;
    auto* object = engine::GameObject::Create("Music_" + id, gameObject());
    auto* source = object->AddComponent<engine::AudioSource>();
    source->playOnAwake = false;
    source->loop = isLoop;
    source->volume = volume;
    source->clip = clip;
    source->Play();
    engine::Log::Info("播放声音：" + clip->name);
    // The record is what lets FixedUpdate collect the track once it has finished.
    m_musicAudio[id] = engine::ObjectRef<engine::AudioSource>(source);
    return id;
}

std::optional<std::string> AudioManager::GuidOf(const engine::AudioSource* source) const {
    // Expects a live source: null would match an entry whose source is gone. ResumeTrackOfPath has
    // ruled that out before it asks.
    for (auto& [id, ref] : m_musicAudio)
        if (ref.Get() == source) return id;
    return std::nullopt;
}

bool AudioManager::ResumeTrackOfPath(const std::string& resourcePath, bool isLoop, std::optional<std::string>& guid) {
    auto it = m_musicPathAudio.find(resourcePath);
    if (it == m_musicPathAudio.end()) return false;
    engine::AudioSource* source = it->second.Get();
    // An entry whose source is gone counts as no track; the next start under this path overwrites
    // it.
    if (!source) return false;
    // A track still playing is left entirely alone, so a different isLoop takes effect only on a
    // restart. Volume is not applied in either case.
    if (!source->isPlaying()) {
        source->loop = isLoop;
        source->Play();
    }
    guid = GuidOf(source);
    return true;
}

std::optional<std::string> AudioManager::StartTrackOfPath(const std::string& resourcePath,
                                                          std::shared_ptr<engine::AudioClip> clip, float volume,
                                                          bool isLoop, bool dontDestroy) {
    auto id = PlayMusic(std::move(clip), volume, isLoop, dontDestroy);
    // PlayMusic has just recorded the track under this id, so the lookup finds it and both maps
    // share one source.
    if (id) m_musicPathAudio[resourcePath] = m_musicAudio[*id];
    return id;
}

std::optional<std::string> AudioManager::PlayMusic(const std::string& resourcePath, float volume, bool isLoop,
                                                   bool dontDestroy, bool useSearchPath) {
    if (resourcePath.empty()) {
        engine::Log::Warning("PlayMusic got Null or empty resourcePath");
        return std::nullopt;
    }
    std::optional<std::string> guid;
    // Comes before any load, so asking for a track that exists costs nothing. The key is the path
    // without searchPath, so calls that differ only in useSearchPath share one track.
    if (ResumeTrackOfPath(resourcePath, isLoop, guid)) return guid;

    if (loadPath == LoadPath::StreamingAssets) {
        LoadStreamed(resourcePath, useSearchPath,
                     [this, resourcePath, volume, isLoop, dontDestroy](std::shared_ptr<engine::AudioClip> clip) {
                         // Two streamed starts of one path may both be under way: the later
                         // arrival resumes the first one's track rather than starting a second
                         // that the path could no longer stop.
                         std::optional<std::string> existing;
                         if (ResumeTrackOfPath(resourcePath, isLoop, existing)) return;
                         StartTrackOfPath(resourcePath, std::move(clip), volume, isLoop, dontDestroy);
                     });
        // The GUID is not reported later either; once the clip has arrived, the track is reached
        // by its path.
        return std::nullopt;
    }
    auto clip = LoadBuiltIn(resourcePath, useSearchPath);
    if (!clip) return std::nullopt;
    return StartTrackOfPath(resourcePath, std::move(clip), volume, isLoop, dontDestroy);
}

void AudioManager::StopMusicByGUID(const std::string& guid) {
    auto it = m_musicAudio.find(guid);
    if (it == m_musicAudio.end()) return;
    // With the source already gone only the GUID entry is dropped. The path entry stays behind,
    // harmless to ResumeTrackOfPath, which treats it as absent.
    if (engine::AudioSource* source = it->second.Get()) {
        source->Stop();
        for (auto p = m_musicPathAudio.begin(); p != m_musicPathAudio.end(); ++p)
            if (p->second.Get() == source) {
                // Each track started by path gets a fresh source, so one entry at most can match.
                // Leaving the loop at once also avoids stepping an erased iterator.
                m_musicPathAudio.erase(p);
                break;
            }
        engine::GameObject::Destroy(source->gameObject());
    }
    m_musicAudio.erase(guid);
}

void AudioManager::StopMusicByPath(const std::string& path) {
    auto it = m_musicPathAudio.find(path);
    if (it == m_musicPathAudio.end()) return;
    // The mirror of StopMusicByGUID. If the source is already gone, the GUID entry is left for
    // FixedUpdate to collect.
    if (engine::AudioSource* source = it->second.Get()) {
        source->Stop();
        for (auto g = m_musicAudio.begin(); g != m_musicAudio.end(); ++g)
            if (g->second.Get() == source) {
                m_musicAudio.erase(g);
                break;
            }
        engine::GameObject::Destroy(source->gameObject());
    }
    m_musicPathAudio.erase(path);
}

engine::AudioSource* AudioManager::GetMusicByGUID(const std::string& guid) const {
    auto it = m_musicAudio.find(guid);
    // Null stands both for an unknown GUID and for a track whose source has been destroyed.
    return it == m_musicAudio.end() ? nullptr : it->second.Get();
}

engine::AudioSource* AudioManager::GetMusicByPath(const std::string& path) const {
    auto it = m_musicPathAudio.find(path);
    return it == m_musicPathAudio.end() ? nullptr : it->second.Get();
}

// ---- Background channel

void AudioManager::PlayBgMusic(const std::string& resourcePath, bool isContinue, bool useSearchPath) {
    if (loadPath == LoadPath::StreamingAssets) {
        LoadStreamed(resourcePath, useSearchPath,
                     [this, isContinue](std::shared_ptr<engine::AudioClip> clip) { PlayBgMusic(std::move(clip), isContinue); });
        return;
    }
    // A missing clip arrives as null and the overload returns on it, so the music already playing
    // goes on.
    PlayBgMusic(LoadBuiltIn(resourcePath, useSearchPath), isContinue);
}

void AudioManager::PlayBgMusic(std::shared_ptr<engine::AudioClip> clip, bool isContinue) {
    engine::AudioSource* channel = m_musicAS.Get();
    if (!clip || !channel) return;
    // Compares the clip objects, not their names: two clips decoded separately from one file count
    // as different and restart the music.
    if (isContinue && channel->isPlaying() && channel->clip == clip) return;
    channel->clip = std::move(clip);
    channel->Play();
}

void AudioManager::StopBgMusic() {
    if (auto* channel = m_musicAS.Get()) channel->Stop();
}

// ---- Clean-up and StopAll

void AudioManager::FixedUpdate() {
    if (m_musicAudio.empty()) return;
    m_removeGuids.clear();
    for (auto& [id, ref] : m_musicAudio) {
        engine::AudioSource* source = ref.Get();
        // Finished here means not playing, so a non-looping track that a caller stops through
        // GetMusicByGUID is collected too. A looping one stays and can be restarted by path.
        if (!source || (!source->loop && !source->isPlaying())) m_removeGuids.push_back(id);
    }
    // A second pass, because StopMusicByGUID erases from the very map the loop above walks.
    for (auto& id : m_removeGuids) StopMusicByGUID(id);
}

void AudioManager::StopAll(bool stopBgMusic) {
    for (auto& [id, ref] : m_musicAudio)
        if (engine::AudioSource* source = ref.Get()) {
            source->Stop();
            engine::GameObject::Destroy(source->gameObject());
        }
    // Both maps are emptied together, so the next PlayMusic of a path starts a new track instead
    // of resuming one being destroyed.
    m_musicAudio.clear();
    m_musicPathAudio.clear();
    // Every object below the manager, hidden ones too; their subtrees go with them. Delayed
    // effects find their source gone and give up.
    std::vector<engine::GameObject*> children;
    // Pointers are copied first so that the loop does not depend on the child list staying
    // unchanged while objects are destroyed. The background channel sits on the manager's own
    // object and is not among them.
    for (auto& child : gameObject()->children()) children.push_back(child.get());
    for (auto* child : children) engine::GameObject::Destroy(child);
    if (stopBgMusic) StopBgMusic();
}

} // namespace hub
