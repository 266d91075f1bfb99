#include "audio/AudioTestSupport.h"

#include "engine/assets/AssetBundle.h"
#include "engine/audio/AudioListener.h"
#include "engine/audio/AudioSystem.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "hub/ui/AudioManager.h"
#include "hub/util/Util.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

using audiotest::MakeClip;
using hub::Util;

// A bundle manager that holds every request until the test answers it, as a real load that takes
// a few frames would.
class PendingBundles : public hub::AssetBundleManager {
public:
    // One call to LoadAsset, kept with its callbacks until AnswerAll runs one of them.
    struct Request {
        std::string url;
        OnLoaded onLoaded;
        OnLoadFailed onLoadFailed;
    };
    std::vector<Request> pending;
    // Bundles by the URL that Util asks for. A URL without an entry is answered as a failed load.
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> bundles;

    void LoadAsset(const std::string& bundleUrl, OnLoaded onLoaded, OnLoadFailed onLoadFailed) override {
        pending.push_back({bundleUrl, std::move(onLoaded), std::move(onLoadFailed)});
    }
    // Answers the held requests in the order they came, each with its bundle or a failure.
    void AnswerAll() {
        // The list is moved out first, so a callback that asks for another bundle adds to a fresh
        // list. That request waits for the next AnswerAll, and the loop's iterators stay valid.
        auto requests = std::move(pending);
        pending.clear();
        for (auto& r : requests) {
            auto it = bundles.find(r.url);
            if (it != bundles.end()) {
                if (r.onLoaded) r.onLoaded(it->second);
            } else if (r.onLoadFailed) {
                r.onLoadFailed();
            }
        }
    }
    // Counts waiting requests only; after AnswerAll the earlier ones no longer show up here.
    int Requests(const std::string& url) const {
        return static_cast<int>(std::count_if(pending.begin(), pending.end(), [&](const Request& r) { return r.url == url; }));
    }
};

class UtilSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps runs at the same time out of each other's stored settings.
        dir_ = fs::temp_directory_path() / ("hubkit-utilsound-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        engine::AudioSystem::SetDeviceOutput(engine::DeviceOutput::Off);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Application::Reset();
        // The paths follow Application::Reset, so the reset cannot undo them, and come before
        // anything below that may read stored data.
        engine::Application::SetPersistentDataPath(dir_.string());
        engine::Application::SetStreamingAssetsPath(dir_.string());
        hub::SQLite::ResetForTests();
        Util::ResetForTests();
        engine::AudioListener::volume = 1.0f;
        bundles_ = engine::GameObject::Create("[AssetBundleManager]")->AddComponent<PendingBundles>();
        audio_ = hub::AudioManager::Instance();

        auto comm = std::make_shared<engine::AssetBundle>("comm");
        click_ = MakeClip("click", 0.5);
        song_ = MakeClip("song", 3.0);
        comm->Add("click", click_);
        comm->Add("song", song_);
        // The keys must match the URLs Util builds, or every request in these tests would be
        // answered as a failure.
        bundles_->bundles["mainapp/mainapp_comm.abpack"] = comm;
        auto bgm = std::make_shared<engine::AssetBundle>("bgm");
        bgm1_ = MakeClip("bgm1", 20.0);
        bgm->Add("bgm1", bgm1_);
        bundles_->bundles["mainapp/mainapp_bgm.abpack"] = bgm;
    }
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::AudioListener::volume = 1.0f;
        Util::ResetForTests();
        hub::SQLite::ResetForTests();
        // With an error code, remove_all reports a failed cleanup instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The live sound objects under the audio manager that play `clip`.
    int Playing(const std::shared_ptr<engine::AudioClip>& clip) const {
        // Clips are compared by pointer. A child already marked for destruction is left out, as it
        // stays in the list for a while; whether the source is running at this moment is not
        // asked.
        int count = 0;
        for (auto& child : audio_->gameObject()->children())
            if (auto* s = child->GetComponent<engine::AudioSource>(); s && s->clip == clip && !child->isPendingDestroy())
                ++count;
        return count;
    }

    fs::path dir_;
    PendingBundles* bundles_ = nullptr;
    hub::AudioManager* audio_ = nullptr;
    std::shared_ptr<engine::AudioClip> click_, song_, bgm1_;
    std::vector<std::string> warnings() const { return log_.Lines(engine::LogType::Warning); }
    hubtest::LogCapture log_;
};

// Both calls come before any answer, so neither finds the clip cached and both ask for the bundle.
// The first completion fills the cache and plays; the second logs the warning and adds no sound.
TEST_F(UtilSoundTest, SoundEffectsShareOneCacheAndASecondPendingRequestPlaysNothing) {
    Util::PlaySoundName("click", 0.8f);
    Util::PlaySoundName("click");
    EXPECT_EQ(bundles_->Requests("mainapp/mainapp_comm.abpack"), 2);
    EXPECT_EQ(Playing(click_), 0);

    bundles_->AnswerAll();
    EXPECT_EQ(Playing(click_), 1) << "the first completion plays";
    EXPECT_EQ(Util::audioTab.size(), 1u);
    // The key is the bundle URL followed directly by the clip name, with no separator.
    EXPECT_EQ(Util::audioTab.at("mainapp/mainapp_comm.abpackclick"), click_);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"音效不存在mainapp/mainapp_comm.abpack   click"}));

    // No frame has run since the first sound started, so its object is still there and the count
    // goes from 1 to 2.
    Util::PlaySoundName("click", 1.0f, 0.5f);
    EXPECT_TRUE(bundles_->pending.empty()) << "a cached clip needs no bundle";
    EXPECT_EQ(Playing(click_), 2);
}

TEST_F(UtilSoundTest, MissingClipsAndFailedBundlesPlayNothing) {
    Util::PlaySoundName("nope");
    Util::PlayBGM("nope");
    std::vector<std::string> ids;
    Util::PlayMusic("nope", [&](const std::string& id) { ids.push_back(id); });
    // The three requests above keep the bundle they were made with, as their warnings show. This
    // one asks for a bundle that has no entry, and its failed load logs nothing: four requests,
    // three warnings.
    Util::soundBundleUrl = "mainapp/missing.abpack";
    Util::PlaySoundName("click");
    bundles_->AnswerAll();
    EXPECT_EQ(warnings(), (std::vector<std::string>{"音效不存在mainapp/mainapp_comm.abpack   nope",
                                                  "BGM不存在mainapp/mainapp_bgm.abpack   nope",
                                                  "音效不存在mainapp/mainapp_comm.abpack   nope"}));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(Util::audioTab.empty());
    EXPECT_EQ(audio_->gameObject()->childCount(), 0);
}

// Unlike sound effects, a second music request that completes after the clip was cached still
// plays, and each track gets an id of its own.
TEST_F(UtilSoundTest, TwoPendingMusicRequestsForOneClipBothPlayTheCachedClip) {
    std::vector<std::string> ids;
    auto keep = [&](const std::string& id) { ids.push_back(id); };
    Util::PlayMusic("song", keep, 0.6f, false);
    Util::PlayMusic("song", keep);
    bundles_->AnswerAll();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(Util::audioTab.size(), 1u);
    EXPECT_TRUE(warnings().empty());
    for (auto& id : ids) {
        engine::AudioSource* track = audio_->GetMusicByGUID(id);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->clip, song_);
        EXPECT_TRUE(track->loop) << "music from the shortcut always loops";
    }
    EXPECT_FLOAT_EQ(audio_->GetMusicByGUID(ids[0])->volume, 0.6f);

    // No frame runs before the check, so for a cached clip the callback must have been called
    // before PlayMusic returns.
    Util::PlayMusic("song", keep);
    EXPECT_TRUE(bundles_->pending.empty());
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(UtilSoundTest, BackgroundMusicComesFromItsBundleAndContinues) {
    Util::PlayBGM("bgm1");
    Util::PlayBGM("bgm1");
    EXPECT_EQ(bundles_->Requests("mainapp/mainapp_bgm.abpack"), 2);
    bundles_->AnswerAll();
    engine::AudioSource* channel = audio_->BgmAudioSource();
    EXPECT_EQ(channel->clip, bgm1_);
    EXPECT_TRUE(channel->isPlaying());
    EXPECT_TRUE(warnings().empty());
    // Moves the channel about a second into the clip. A restart by the next call would put its
    // time back near 0, well below the 0.9 checked.
    engine::Engine::Instance().RunFor(1.0);
    Util::PlayBGM("bgm1");
    EXPECT_GT(channel->time(), 0.9) << "a playing background clip is not restarted";
    EXPECT_EQ(Util::audioTab.count("mainapp/mainapp_bgm.abpackbgm1"), 1u);
}

TEST_F(UtilSoundTest, TheAudioSwitchSilencesAtOnceAndIsRemembered) {
    // The directory is new for each test, so no choice is stored yet and sound counts as on.
    EXPECT_TRUE(Util::gGetAudioIsOn());
    Util::gSetAudio(false);
    EXPECT_EQ(audio_->volume(), 0.0f);
    EXPECT_EQ(audio_->bgMusicVolume(), 0.0f);
    audio_->PlaySoundEffect("anything");
    EXPECT_EQ(audio_->gameObject()->childCount(), 0);

    hub::SQLite::ResetForTests();  // as after a restart
    EXPECT_FALSE(Util::gGetAudioIsOn());
    Util::gSetAudio(true);
    EXPECT_EQ(audio_->volume(), 1.0f);
    EXPECT_EQ(audio_->bgMusicVolume(), 1.0f);
    EXPECT_TRUE(Util::gGetAudioIsOn());
}

TEST_F(UtilSoundTest, TheChineseFontComesFromItsBundleOnceLoaded) {
    EXPECT_EQ(Util::GetChineseFont(), Util::GetDefaultFont());
    EXPECT_EQ(Util::GetDefaultFont()->name, "Arial.ttf");
    EXPECT_EQ(bundles_->Requests("mainapp/mainapp_font.abpack"), 1);

    auto fonts = std::make_shared<engine::AssetBundle>("font");
    auto chinese = std::make_shared<engine::Font>("chineseFont");
    fonts->Add("chineseFont", chinese);
    // Entered straight into the table of loaded bundles, without answering the request: the next
    // call has to find the font there by itself.
    bundles_->m_LoadedKV["mainapp/mainapp_font.abpack"] = fonts;
    EXPECT_EQ(Util::GetChineseFont(), chinese);
    bundles_->m_LoadedKV.clear();
    EXPECT_EQ(Util::GetChineseFont(), chinese) << "cached for the process";
}

} // namespace
