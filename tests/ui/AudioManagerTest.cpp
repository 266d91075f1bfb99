/*
 * Checks how the audio manager starts, keeps, stops and cleans up sound effects, music tracks and
 * one background channel. Each test gets a fresh engine and a temporary folder tree, starts sounds
 * through the manager, moves virtual time on by a set number of seconds, then looks at the
 * manager's child objects, its lookups by path and identifier, and the captured warnings. Effects
 * and music live as child objects, while the background channel sits on the manager's own object,
 * so counting children leaves that channel out. Engine, resource root and listener volume are
 * process-wide, so they are set before the manager is fetched and put back afterwards.
 */
#include "audio/AudioTestSupport.h"

#include "engine/assets/Resources.h"
#include "engine/audio/AudioListener.h"
#include "engine/audio/AudioSource.h"
#include "engine/audio/AudioSystem.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "hub/ui/AudioManager.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

using audiotest::MakeClip;
using audiotest::MakeWav;

// The timing tests step a few frames short of a deadline, then a few past it, so a frame of
// rounding either way does not decide the result.
constexpr double kFrame = 1.0 / 60.0;

// A manager over a temporary app: built-in resources in Resources/, a streaming-assets folder and
// a persistent data folder, the virtual clock and the null output.
class AudioManagerTest : public ::testing::Test {
protected:
    // The order matters: the folders exist before files are written into them, the engine is reset
    // before the manager is created in it, and the old resource root is read before it is
    // replaced. The manager comes last, when all it may read is in place.
    void SetUp() override {
        // A random suffix keeps test processes running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("hubkit-audio-" + std::to_string(std::random_device{}()));
        for (const char* sub : {"Resources/sfx", "StreamingAssets/sfx", "data/sfx"}) fs::create_directories(dir_ / sub);
        engine::AudioSystem::SetDeviceOutput(engine::DeviceOutput::Off);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Application::Reset();
        engine::Application::SetPersistentDataPath((dir_ / "data").string());
        engine::Application::SetStreamingAssetsPath((dir_ / "StreamingAssets").string());
        savedRoot_ = engine::Resources::root();
        engine::Resources::SetRoot((dir_ / "Resources").string());
        // The listener volume is static and one test sets it to zero, so it is put back to full
        // here and in TearDown; otherwise effects started by path in a later test could be gated.
        engine::AudioListener::volume = 1.0f;
        // Half a second at 1 kHz, and two seconds.
        WriteWav("Resources/sfx/click.wav", 500);
        WriteWav("Resources/sfx/theme.wav", 2000);
        manager_ = hub::AudioManager::Instance();
    }
    // The engine is reset first, so the scene objects are gone before the files are deleted.
    // Removal reports through an error code instead of throwing, so a leftover file does not fail
    // a test.
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Resources::SetRoot(savedRoot_);
        engine::AudioListener::volume = 1.0f;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The clip lasts frames / 1000 seconds, so 500 frames give 0.5 s. The folder must already
    // exist, as an output stream does not create one. The temporary stream closes at the end of
    // the statement, so the data is on disk before a test loads it.
    void WriteWav(const std::string& relative, int frames) {
        std::ofstream(dir_ / relative, std::ios::binary) << MakeWav(1000, 1, frames);
    }
    // Destruction can be deferred, so an object already marked for it may still be listed under
    // its parent. Leaving those out lets a test check the result of a stop without running a frame
    // first.
    std::vector<engine::GameObject*> Children() const {
        std::vector<engine::GameObject*> out;
        for (auto& child : manager_->gameObject()->children())
            if (!child->isPendingDestroy()) out.push_back(child.get());
        return out;
    }
    // Returns the first live child with exactly this name, or null when there is none.
    engine::GameObject* ChildNamed(const std::string& name) const {
        for (auto* child : Children())
            if (child->name() == name) return child;
        return nullptr;
    }
    // Compares whole warning lines, so a path with extra text around it does not match.
    bool Warned(const std::string& line) const {
        auto all = warnings();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void Run(double seconds) { engine::Engine::Instance().RunFor(seconds); }
    // Gives up at the limit of 600 and returns false, so a load that never finishes fails the test
    // instead of hanging it.
    bool RunUntil(const std::function<bool()>& done) { return engine::Engine::Instance().RunUntil(done, 600); }

    fs::path dir_;
    std::string savedRoot_;
    hub::AudioManager* manager_ = nullptr;
    std::vector<std::string> warnings() const { return log_.Lines(engine::LogType::Warning); }
    hubtest::LogCapture log_;
};

TEST_F(AudioManagerTest, TheInstanceOwnsALoopingIdleBackgroundChannelAndStaysSingle) {
    engine::GameObject* object = manager_->gameObject();
    EXPECT_EQ(object->name(), "[AudioManager]");
    EXPECT_TRUE(object->scene()->persistent());
    engine::AudioSource* channel = manager_->BgmAudioSource();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->gameObject(), object);
    EXPECT_TRUE(channel->loop);
    EXPECT_FALSE(channel->isPlaying());
    EXPECT_EQ(hub::AudioManager::Instance(), manager_);

    // A second manager added by hand must give way: after one step its whole object is gone, not
    // just the component, and the first manager is still the instance.
    auto* intruder = engine::GameObject::Create("another");
    intruder->AddComponent<hub::AudioManager>();
    engine::Engine::Instance().Step();
    EXPECT_FALSE(engine::GameObject::Find("another"));
    EXPECT_EQ(hub::AudioManager::Instance(), manager_);
}

TEST_F(AudioManagerTest, TheMasterVolumeGatesSoundEffectsByPathButNotByClip) {
    manager_->SetVolume(0.0f);
    EXPECT_EQ(engine::AudioListener::volume, 0.0f);
    manager_->PlaySoundEffect("sfx/click");
    // A missing path would normally warn, so the silence shows that the volume check comes before
    // the load.
    manager_->PlaySoundEffect("sfx/missing");
    EXPECT_TRUE(Children().empty());
    EXPECT_TRUE(warnings().empty()) << "nothing is even loaded";

    // The gate is not an exact comparison with zero: 0.005 is still treated as silent.
    manager_->SetVolume(0.005f);
    manager_->PlaySoundEffect("sfx/click");
    EXPECT_TRUE(Children().empty());

    manager_->SetVolume(0.0f);
    // The overload that takes a clip skips the volume gate, so its object appears even at volume
    // zero.
    manager_->PlaySoundEffect(MakeClip("silent", 0.5));
    ASSERT_EQ(Children().size(), 1u);
    EXPECT_EQ(Children()[0]->name(), "silent");
}

TEST_F(AudioManagerTest, ASoundEffectPlaysOnceAndItsObjectGoesWhenTheClipHasEnded) {
    manager_->PlaySoundEffect("sfx/click", 0.7f);
    engine::GameObject* effect = ChildNamed("sfx/click");
    ASSERT_TRUE(effect) << "the object is named after the path";
    auto* source = effect->GetComponent<engine::AudioSource>();
    EXPECT_TRUE(source->isPlaying());
    EXPECT_FALSE(source->loop);
    EXPECT_FLOAT_EQ(source->volume, 0.7f);
    // The reference turns false once the object is destroyed, where a raw pointer would dangle.
    engine::ObjectRef<engine::GameObject> ref(effect);
    // The clip lasts 0.5 s. This stops at 0.45 s, with the object still there; four more frames
    // reach about 0.517 s, when it must be gone.
    Run(0.5 - 3 * kFrame);
    EXPECT_TRUE(ref);
    Run(4 * kFrame);
    EXPECT_FALSE(ref);

    manager_->PlaySoundEffect("sfx/missing");
    EXPECT_TRUE(Warned("Sound not found: sfx/missing"));
    EXPECT_TRUE(Children().empty());
}

TEST_F(AudioManagerTest, ADelayedSoundEffectStartsLateAndStopAllEndsItWhileItWaits) {
    auto clip = MakeClip("late", 0.5);
    manager_->PlaySoundEffect(clip, 1.0f, 1.0f);
    engine::ObjectRef<engine::AudioSource> source(ChildNamed("late")->GetComponent<engine::AudioSource>());
    // With a delay of 1 s, the source is silent at about 0.967 s and playing at about 1.033 s.
    // Another 0.5 s reaches about 1.533 s, past the 1.5 s of delay plus length.
    Run(1.0 - 2 * kFrame);
    EXPECT_FALSE(source->isPlaying());
    Run(4 * kFrame);
    EXPECT_TRUE(source->isPlaying());
    Run(0.5);
    EXPECT_FALSE(source) << "gone after delay + length";

    manager_->PlaySoundEffect(clip, 1.0f, 1.0f);
    source = engine::ObjectRef<engine::AudioSource>(ChildNamed("late")->GetComponent<engine::AudioSource>());
    // Halfway through the delay nothing sounds yet, but StopAll must still find the waiting
    // effect. The 2 s that follow run past the moment it would have started.
    Run(0.5);
    manager_->StopAll();
    Run(2.0);
    EXPECT_FALSE(source);
    EXPECT_TRUE(Children().empty());
}

TEST_F(AudioManagerTest, StopSoundEffectRemovesTheFirstNonLoopingMatch) {
    manager_->PlaySoundEffect(MakeClip("ui/click_a", 5));
    manager_->PlaySoundEffect(MakeClip("ui/click_b", 5));
    auto looping = manager_->PlayMusic(MakeClip("click_loop", 5));
    // Part of a name is enough to match, and one call removes one effect: click_a goes, while
    // click_b and the looping track stay.
    manager_->StopSoundEffect("click");
    std::vector<std::string> left;
    for (auto* child : Children()) left.push_back(child->name());
    EXPECT_EQ(left, (std::vector<std::string>{"ui/click_b", "Music_" + *looping}));
    manager_->StopSoundEffect("nothing like it");
    EXPECT_EQ(Children().size(), 2u);
}

TEST_F(AudioManagerTest, MusicByPathKeepsOneTrackAndRestartsItWhenStopped) {
    auto first = manager_->PlayMusic("sfx/theme", 0.4f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    engine::AudioSource* track = manager_->GetMusicByPath("sfx/theme");
    ASSERT_TRUE(track);
    EXPECT_EQ(track, manager_->GetMusicByGUID(*first));
    EXPECT_EQ(track->gameObject()->name(), "Music_" + *first);
    EXPECT_TRUE(track->loop);

    Run(0.5);
    // The path is already playing, so the call returns the same identifier and ignores the new
    // volume and loop arguments: the track keeps looping and stays at 0.4.
    auto again = manager_->PlayMusic("sfx/theme", 1.0f, false);
    EXPECT_EQ(again, first);
    EXPECT_EQ(Children().size(), 1u) << "no second track";
    EXPECT_GT(track->time(), 0.4) << "a playing track goes on undisturbed";
    EXPECT_TRUE(track->loop);

    track->Stop();
    // Gives the cleanup of ended tracks many chances to run; a looping track that was stopped must
    // survive it so it can be restarted.
    Run(0.5);
    ASSERT_EQ(manager_->GetMusicByGUID(*first), track) << "a stopped looping track is not collected";
    auto restarted = manager_->PlayMusic("sfx/theme", 1.0f, true);
    EXPECT_EQ(restarted, first);
    EXPECT_TRUE(track->isPlaying());
    EXPECT_FLOAT_EQ(track->volume, 0.4f) << "its volume is left as it was";

    EXPECT_FALSE(manager_->PlayMusic("sfx/none"));
    EXPECT_TRUE(Warned("Sound not found: sfx/none"));
    EXPECT_FALSE(manager_->PlayMusic(""));
    EXPECT_TRUE(Warned("PlayMusic got Null or empty resourcePath"));
}

TEST_F(AudioManagerTest, TheSearchPathIsPutBeforeThePathWhenAsked) {
    manager_->searchPath = "sfx/";
    // The prefix is used for loading, while the track is filed under the path as the caller gave
    // it, so it is looked up as "theme" and not "sfx/theme".
    auto id = manager_->PlayMusic("theme");
    ASSERT_TRUE(id);
    EXPECT_EQ(manager_->GetMusicByPath("theme"), manager_->GetMusicByGUID(*id));
    // The last argument decides whether the search path is added. With true the load looks for
    // sfx/sfx/click and fails; with false the path is used as it stands and is found.
    EXPECT_FALSE(manager_->PlayMusic("sfx/click", 1, true, false, true)) << "sfx/sfx/click does not exist";
    EXPECT_TRUE(manager_->PlayMusic("sfx/click", 1, true, false, false));
}

TEST_F(AudioManagerTest, EndedTracksAreCleanedUpAtTheNextFixedStepAndLoopsStay) {
    auto once = manager_->PlayMusic("sfx/click", 1.0f, false);
    auto loop = manager_->PlayMusic(MakeClip("loop", 0.3), 1.0f, true);
    ASSERT_TRUE(once && loop);
    engine::ObjectRef<engine::GameObject> onceObject(manager_->GetMusicByGUID(*once)->gameObject());
    // About 0.467 s into a 0.5 s clip the track is still registered. Three more frames reach about
    // 0.517 s, when both lookups and the object itself must be gone.
    Run(0.5 - 2 * kFrame);
    EXPECT_TRUE(manager_->GetMusicByGUID(*once));
    Run(3 * kFrame);
    EXPECT_FALSE(manager_->GetMusicByGUID(*once));
    EXPECT_FALSE(manager_->GetMusicByPath("sfx/click"));
    EXPECT_FALSE(onceObject);
    ASSERT_TRUE(manager_->GetMusicByGUID(*loop));
    // Even when stopped by hand, a looping track is not taken for an ended one.
    manager_->GetMusicByGUID(*loop)->Stop();
    Run(1.0);
    EXPECT_TRUE(manager_->GetMusicByGUID(*loop));
}

TEST_F(AudioManagerTest, StoppingByIdentifierOrPathRemovesTheTrackFromBothMaps) {
    auto byGuid = manager_->PlayMusic("sfx/theme");
    manager_->StopMusicByGUID(*byGuid);
    EXPECT_FALSE(manager_->GetMusicByGUID(*byGuid));
    EXPECT_FALSE(manager_->GetMusicByPath("sfx/theme"));
    auto byPath = manager_->PlayMusic("sfx/theme");
    // Unlike stopping the source directly, stopping through the manager forgets the track, so the
    // same path gets a new identifier.
    EXPECT_NE(byPath, byGuid) << "a stopped-and-destroyed track is not resumed";
    manager_->StopMusicByPath("sfx/theme");
    EXPECT_FALSE(manager_->GetMusicByGUID(*byPath));
    EXPECT_FALSE(manager_->GetMusicByPath("sfx/theme"));
    // Unknown identifiers and paths are ignored.
    manager_->StopMusicByGUID("no-such-track");
    manager_->StopMusicByPath("no/such/path");
    Run(kFrame);
    EXPECT_TRUE(Children().empty());
}

TEST_F(AudioManagerTest, TheBackgroundChannelContinuesTheSameClipUnlessToldNot) {
    auto clip = MakeClip("bgm", 10);
    manager_->PlayBgMusic(clip);
    engine::AudioSource* channel = manager_->BgmAudioSource();
    EXPECT_TRUE(channel->isPlaying());
    Run(1.0);
    // With true, the same clip plays on from about 1 s; with false, it goes back to the start and
    // keeps playing.
    manager_->PlayBgMusic(clip, true);
    EXPECT_GT(channel->time(), 0.9);
    manager_->PlayBgMusic(clip, false);
    EXPECT_EQ(channel->time(), 0);
    EXPECT_TRUE(channel->isPlaying());

    Run(0.5);
    // Asking to continue has no effect when the clip differs: the new one replaces it and starts
    // at zero.
    manager_->PlayBgMusic(MakeClip("other", 10), true);
    EXPECT_EQ(channel->clip->name, "other");
    EXPECT_EQ(channel->time(), 0);
    // A null clip leaves the current one in place.
    manager_->PlayBgMusic(std::shared_ptr<engine::AudioClip>(), false);
    EXPECT_EQ(channel->clip->name, "other");

    manager_->SetBgMusicVolume(0.3f);
    EXPECT_FLOAT_EQ(channel->volume, 0.3f);
    EXPECT_FLOAT_EQ(manager_->bgMusicVolume(), 0.3f);
    // The volume set on the channel outlasts a change of clip, and the loaded clip is named after
    // the last part of its path.
    manager_->PlayBgMusic("sfx/theme");
    EXPECT_EQ(channel->clip->name, "theme");
    EXPECT_TRUE(channel->loop);
    EXPECT_FLOAT_EQ(channel->volume, 0.3f);
    manager_->StopBgMusic();
    EXPECT_FALSE(channel->isPlaying());
}

TEST_F(AudioManagerTest, StopAllEndsEverythingButTheBackgroundChannelUnlessAsked) {
    for (bool stopBg : {false, true}) {
        SCOPED_TRACE(stopBg);
        manager_->PlayBgMusic(MakeClip("bgm", 10));
        auto byPath = manager_->PlayMusic("sfx/theme");
        auto byClip = manager_->PlayMusic(MakeClip("m", 10));
        manager_->PlaySoundEffect(MakeClip("fx", 10));
        // An inactive child with a child of its own shows that StopAll clears the manager's whole
        // subtree, not just the active objects that play sound.
        auto* hidden = engine::GameObject::Create("hidden", manager_->gameObject());
        engine::GameObject::Create("deep", hidden);
        hidden->SetActive(false);

        manager_->StopAll(stopBg);
        EXPECT_FALSE(manager_->GetMusicByGUID(*byPath));
        EXPECT_FALSE(manager_->GetMusicByPath("sfx/theme"));
        EXPECT_FALSE(manager_->GetMusicByGUID(*byClip));
        // childCount also counts objects waiting to be destroyed, so a frame has to pass before it
        // can be zero.
        Run(kFrame);
        EXPECT_EQ(manager_->gameObject()->childCount(), 0);
        EXPECT_EQ(manager_->BgmAudioSource()->isPlaying(), !stopBg);
        EXPECT_NE(manager_->PlayMusic("sfx/theme"), byPath) << "a path is started afresh after StopAll";
        // Clears the track just started and the background channel, so the next pass begins with
        // nothing playing.
        manager_->StopAll(true);
        Run(kFrame);
    }
}

TEST_F(AudioManagerTest, StreamedClipsPreferThePersistentCopyAndReportMissingFiles) {
    manager_->loadPath = hub::LoadPath::StreamingAssets;
    // The two copies differ in length, 3 s shipped and 1.5 s persistent, so the length of the
    // loaded clip tells which file was read.
    std::ofstream(dir_ / "StreamingAssets/sfx/song.wav", std::ios::binary) << MakeWav(1000, 1, 3000);
    std::ofstream(dir_ / "data/sfx/song.wav", std::ios::binary) << MakeWav(1000, 1, 1500);
    std::ofstream(dir_ / "StreamingAssets/sfx/shipped.wav", std::ios::binary) << MakeWav(1000, 1, 250);

    EXPECT_FALSE(manager_->PlayMusic("sfx/song.wav")) << "a streamed track has no identifier yet";
    ASSERT_TRUE(RunUntil([&] { return manager_->GetMusicByPath("sfx/song.wav") != nullptr; }));
    EXPECT_DOUBLE_EQ(manager_->GetMusicByPath("sfx/song.wav")->clip->length, 1.5) << "the persistent copy won";

    // This file has no persistent copy, so the load must fall back to the streaming-assets folder;
    // 250 frames give 0.25 s.
    manager_->PlayBgMusic("sfx/shipped.wav");
    ASSERT_TRUE(RunUntil([&] { return manager_->BgmAudioSource()->isPlaying(); }));
    EXPECT_DOUBLE_EQ(manager_->BgmAudioSource()->clip->length, 0.25);

    manager_->PlaySoundEffect("sfx/shipped.wav");
    ASSERT_TRUE(RunUntil([&] { return ChildNamed("sfx/shipped.wav") != nullptr; }));

    manager_->PlaySoundEffect("sfx/absent.wav");
    ASSERT_TRUE(RunUntil([&] {
        auto all = warnings();
        // The prefix is 17 characters long, so a longer line must also name what was not found.
        // The exact text after it is left open.
        return std::any_of(all.begin(), all.end(), [](const std::string& w) { return w.rfind("Sound not found: ", 0) == 0 && w.size() > 17; });
    }));
    EXPECT_FALSE(ChildNamed("sfx/absent.wav"));
}

TEST_F(AudioManagerTest, TwoStreamedStartsOfOnePathMakeOneTrack) {
    manager_->loadPath = hub::LoadPath::StreamingAssets;
    std::ofstream(dir_ / "StreamingAssets/sfx/song.wav", std::ios::binary) << MakeWav(1000, 1, 3000);
    manager_->PlayMusic("sfx/song.wav");
    // The second call comes before the first load has finished, when no track is filed under the
    // path yet. Both loads must still end in one track.
    manager_->PlayMusic("sfx/song.wav");
    ASSERT_TRUE(RunUntil([&] { return manager_->GetMusicByPath("sfx/song.wav") != nullptr; }));
    // Leaves time for the second load to finish as well, so that a duplicate would show up in the
    // count.
    Run(0.2);
    EXPECT_EQ(Children().size(), 1u);
    // A second track under the same path could not be reached by this call and would stay behind
    // as a child.
    manager_->StopMusicByPath("sfx/song.wav");
    Run(kFrame);
    EXPECT_TRUE(Children().empty()) << "the path stops the only track there is";
}

} // namespace
