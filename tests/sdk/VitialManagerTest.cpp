#include "AdsFixture.h"

#include "engine/assets/ContentLimits.h"
#include "engine/assets/ImageCodec.h"
#include "engine/assets/RenderTexture.h"
#include "engine/core/GameObject.h"
#include "engine/platform/StoredSettings.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/video/VideoPlayer.h"
#include "hub/core/SQLite.h"
#include "hub/sdk/VitialManager.h"
#include "hub/ui/AudioManager.h"

#include <filesystem>
#include <map>

namespace {

using hub::AdsType;
using hub::VitialManager;
namespace fs = std::filesystem;

class VitialManagerTest : public adstest::AdsTest {
protected:
    void SetUp() override {
        AdsTest::SetUp();
        sdk_->fileDir = (temp_.path() / "sdk").string();
        fs::create_directories(sdk_->fileDir + "/vitial");
        fs::copy_file(std::string(HUBKIT_SOURCE_DIR) + "/samples/server/ads/vitial/promo_video.mp4",
                      sdk_->fileDir + "/vitial/promo_video.mp4");
        // Encoded on the spot, so the end card loads a real PNG of 64 by 36 pixels with 4 bytes
        // each.
        engine::Texture2D image("card");
        image.width = 64;
        image.height = 36;
        image.pixels.assign(64 * 36 * 4, 200);
        const auto png = engine::ImageCodec::EncodeToPNG(image);
        hubtest::WriteFile(sdk_->fileDir + "/vitial/promo_image.png", std::string(png.begin(), png.end()));
        hubtest::WriteFile(sdk_->fileDir + "/vitial/broken.mp4", std::string(2048, '\x42'));
        // Without this flag a request fails even before any display appears, as the last test
        // shows.
        sdk_->vitialListLoaded = true;
        // Taken as a baseline, so the tests compare against it and need not assume that no surface
        // was in use before.
        temporaries_ = engine::RenderTexture::TemporariesInUse();
    }

    // The exist flags are set by hand without a look at the disk, so a test can name a broken
    // video or clear one flag. The two links differ in their from value, which lets the log tell a
    // tap on the video from a tap on the end card.
    static hub::VitialStruct Entry(int rank, int left, std::string video = "promo_video.mp4") {
        hub::VitialStruct e;
        e.rank = rank;
        e.leftFrequency = left;
        e.video_name = std::move(video);
        e.image_name = "promo_image.png";
        e.video_exist = e.image_exist = true;
        e.store_id = "com.example.promo";
        e.video_click_url = "market://details?id=com.example.promo&from=video";
        e.image_click_url = "market://details?id=com.example.promo&from=image";
        return e;
    }
    // Null when no display is up. Look the manager up again for each display, since the object of
    // a closed one goes away and an old pointer must not be used.
    static VitialManager* Showing() {
        engine::GameObject* overlay = engine::GameObject::Find("vitialCanvas");
        return overlay ? overlay->GetComponent<VitialManager>() : nullptr;
    }
    // Starts a house ad and runs until its video is ready.
    VitialManager* StartPrepared(AdsType type = AdsType::Interstitial) {
        hub::VitialManager::CreateVitialAd(type, [this](bool shown) { answers_.push_back(shown); });
        VitialManager* shown = Showing();
        if (!shown) return nullptr;
        // The ad object turning active is the sign that the video is ready. The pointer is tested
        // first because it may still be null in the early frames.
        engine::Engine::Instance().RunUntil([&] { return shown->ad && shown->ad->activeSelf(); }, 600);
        return shown;
    }
    // One element for each callback, in order, so an answer given twice or not at all shows as a
    // wrong length.
    std::vector<bool> answers_;
    int temporaries_ = 0;
};

TEST_F(VitialManagerTest, TheLowestRankAmongPlayableEntriesIsDrawnAtRandom) {
    auto unplayable = Entry(0, 5);
    unplayable.image_exist = false;
    // Indices 4 and 5 have the best rank, 0, but drop out: one has no quota left and the other no
    // picture. The lowest remaining rank is 1, held by indices 1 and 2, so only these two may be
    // chosen.
    sdk_->vitialList = {Entry(3, 9999), Entry(1, 9999), Entry(1, 9999), Entry(2, 9999), Entry(0, 0), unplayable};
    std::map<int, int> chosen;
    for (int i = 0; i < 120; ++i) {
        VitialManager::CreateVitialAd(AdsType::Interstitial, nullptr);
        VitialManager* shown = Showing();
        ASSERT_NE(shown, nullptr);
        ++chosen[shown->selectIndex];
        // Each display is closed and given a moment to disappear, so that Showing() finds the new
        // one in the next round. No callback was passed, and closing has to cope with that.
        shown->Close(false);
        Run(0.02);
    }
    EXPECT_EQ(chosen.size(), 2u);
    // An even draw gives each about 60 of the 120; the bound of 40 leaves room for chance but
    // still catches a lopsided draw.
    EXPECT_GT(chosen[1], 40);
    EXPECT_GT(chosen[2], 40);
    EXPECT_TRUE(Logged("SDKManage Video list Start: 1 1 9999"));
    EXPECT_TRUE(Logged("SDKManage Video list: 2 1 2 9999"));
    EXPECT_EQ(engine::RenderTexture::TemporariesInUse(), temporaries_) << "every display handed its surface back";
}

TEST_F(VitialManagerTest, AFullDisplayFromVideoToEndCardToClose) {
    // A quota of two allows exactly the two displays below, so the third request must be refused.
    sdk_->vitialList = {Entry(1, 2)};
    VitialManager* shown = StartPrepared();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(Logged("SDKManage Video Play: " + sdk_->fileDir + "/vitial/promo_video.mp4"));
    EXPECT_EQ(sdk_->vitialList[0].leftFrequency, 1) << "a display that reaches playback uses one of the quota";
    // The lowered count goes to the stored settings as well as to the list, and the two must
    // agree.
    EXPECT_EQ(engine::StoredSettings::GetInt("vitialLeftFrequency0"), 1);
    // Sound is muted while the ad runs and is back at 1 after the close further down.
    EXPECT_FLOAT_EQ(hub::AudioManager::Instance()->volume(), 0.0f);
    EXPECT_EQ(shown->videoImage->texture->width, 160);
    EXPECT_FALSE(shown->closeleft->activeSelf());
    // A tenth of a second beyond the ten, so the check does not sit on the boundary.
    Run(10.1);
    EXPECT_TRUE(shown->closeleft->activeSelf()) << "the second control shows 10 s into the video";

    // During the video a tap does two things: it opens the video's link and moves on to the end
    // card. The close button then hangs under the picture and the video object is switched off.
    shown->GotoStore();
    EXPECT_TRUE(Logged("openApplicationMarket:market://details?id=com.example.promo&from=video"));
    EXPECT_TRUE(shown->btnClose->activeSelf());
    EXPECT_EQ(shown->btnClose->parent(), shown->adImage->gameObject());
    EXPECT_FALSE(shown->videoPlayer->gameObject()->activeSelf());
    shown->OnClose();
    EXPECT_EQ(answers_, std::vector<bool>{true});
    // The order matters, not just the set: interstitial_ads_clicked follows the end card's showed
    // event instead of the video's clicked event, and interstitial_ads_closed comes last.
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"interstitial_ads_showed", "ravo_vitial_video_showed",
                                                      "ravo_vitial_video_clicked", "ravo_vitial_video_closed",
                                                      "ravo_vitial_image_showed", "interstitial_ads_clicked",
                                                      "ravo_vitial_image_closed", "interstitial_ads_closed"}));
    auto events = Events();
    auto video = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "ravo_vitial_video_showed"; });
    // The parameter joins the file name without its extension and the rank, so promo_video.mp4 at
    // rank 1 gives promo_video-rank1.
    EXPECT_EQ(video->Param("name"), "promo_video-rank1");
    EXPECT_FLOAT_EQ(hub::AudioManager::Instance()->volume(), 1.0f);
    EXPECT_EQ(engine::RenderTexture::TemporariesInUse(), temporaries_);
    Run(0.02);
    EXPECT_EQ(Showing(), nullptr);

    // The second display of the quota; a tap on the end card opens its link and closes.
    shown = StartPrepared(AdsType::Rewarded);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(sdk_->vitialList[0].leftFrequency, 0);
    // This first tap hits the video and only leads to the end card; the second one hits the card
    // and ends the display, so no OnClose is needed for the answer.
    shown->GotoStore();
    shown->GotoStore();
    EXPECT_TRUE(Logged("openApplicationMarket:market://details?id=com.example.promo&from=image"));
    EXPECT_EQ(answers_, (std::vector<bool>{true, true}));
    // The count spans both displays. The first end card was closed without a tap, which leaves one
    // click.
    EXPECT_EQ(Count("ravo_vitial_image_clicked"), 1);
    EXPECT_EQ(Count("reward_ads_closed"), 1);
    // A rewarded house ad reports its reward through this flag on sdk_->applovin, in addition to
    // the callback.
    EXPECT_TRUE(sdk_->applovin->receiveReward);

    // The quota is spent: nothing is playable any more.
    Run(0.02);
    VitialManager::CreateVitialAd(AdsType::Interstitial, [this](bool shownNow) { answers_.push_back(shownNow); });
    // No frame has run since the request, so the refusal was given inside the call.
    EXPECT_EQ(answers_, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(Count("interstitial_ads_show_failed"), 1);
}

TEST_F(VitialManagerTest, UnlimitedEntriesKeepTheirQuotaAndSoundStaysOffWhenSwitchedOff) {
    sdk_->vitialList = {Entry(1, 9999)};
    hub::SQLite::Instance().SetValue("mainapp", "audioToggle", false);
    VitialManager* shown = StartPrepared();
    ASSERT_NE(shown, nullptr);
    // 9999 means no limit: reaching playback leaves it as it is, where a quota of 2 dropped to 1.
    EXPECT_EQ(sdk_->vitialList[0].leftFrequency, 9999);
    shown->Close(true);
    // With the sound switch off, closing must leave the volume at 0 and not bring it back to 1 as
    // in the full display.
    EXPECT_FLOAT_EQ(hub::AudioManager::Instance()->volume(), 0.0f);
    EXPECT_FLOAT_EQ(hub::AudioManager::Instance()->bgMusicVolume(), 0.0f);
}

TEST_F(VitialManagerTest, AVideoThatCannotBePlayedEndsTheDisplayOnce) {
    sdk_->vitialList = {Entry(1, 3, "broken.mp4")};
    VitialManager::CreateVitialAd(AdsType::Interstitial, [this](bool shown) { answers_.push_back(shown); });
    // The broken file passes the choice because its entry is marked as existing, so a display does
    // start and the failure comes later, from the player.
    ASSERT_NE(Showing(), nullptr);
    engine::Engine::Instance().RunUntil([&] { return !answers_.empty(); }, 600);
    EXPECT_EQ(answers_, std::vector<bool>{false});
    EXPECT_EQ(Count("interstitial_ads_show_failed"), 1);
    EXPECT_EQ(sdk_->vitialList[0].leftFrequency, 3) << "a display that never played uses no quota";
    EXPECT_EQ(engine::RenderTexture::TemporariesInUse(), temporaries_);
    // The extra time gives a second answer the chance to turn up before the length is checked.
    Run(0.1);
    EXPECT_EQ(Showing(), nullptr);
    EXPECT_EQ(answers_.size(), 1u);

    // Closing twice (a press and the timer, say) answers once.
    sdk_->vitialList = {Entry(1, 3)};
    VitialManager* shown = StartPrepared();
    ASSERT_NE(shown, nullptr);
    // No frames run between these three calls. The first close decides the answer, and the later
    // Close(false) must neither add a false nor record a failure.
    shown->OnClose();
    shown->OnClose();
    shown->Close(false);
    EXPECT_EQ(answers_, (std::vector<bool>{false, true}));
    EXPECT_EQ(Count("interstitial_ads_closed"), 1);
    // This one is left over from the broken video above.
    EXPECT_EQ(Count("interstitial_ads_show_failed"), 1);
}

TEST_F(VitialManagerTest, AVideoOverTheLimitsEndsTheDisplayWithOneLineAndTheNextOnePlays) {
    sdk_->vitialList = {Entry(1, 3)};
    engine::ContentLimits limits;
    limits.maxVideoWidth = 100;  // the sample video is 160x90
    engine::ContentLimits::Set(limits);
    VitialManager::CreateVitialAd(AdsType::Rewarded, [this](bool shown) { answers_.push_back(shown); });
    engine::Engine::Instance().RunUntil([&] { return !answers_.empty(); }, 600);
    engine::ContentLimits::Reset();
    EXPECT_EQ(answers_, std::vector<bool>{false});
    EXPECT_EQ(Count("reward_ads_show_failed"), 1);
    EXPECT_EQ(LoggedStarting("SDKManage Video Error: "), 1);
    EXPECT_EQ(LoggedStarting("SDKManage Video Error: " + sdk_->fileDir + "/vitial/promo_video.mp4: the video is 160x90, over the limit"), 1);
    EXPECT_EQ(sdk_->vitialList[0].leftFrequency, 3);
    Run(0.1);
    EXPECT_EQ(Showing(), nullptr);

    ASSERT_NE(StartPrepared(), nullptr) << "within the limits the same entry plays";
    EXPECT_EQ(sdk_->vitialList[0].leftFrequency, 2);
}

TEST_F(VitialManagerTest, WithoutAListTheRequestFailsAtOnce) {
    sdk_->vitialListLoaded = false;
    VitialManager::CreateVitialAd(AdsType::Rewarded, [this](bool shown) { answers_.push_back(shown); });
    // Checked without running a frame, so the answer must have come within the call.
    EXPECT_EQ(answers_, std::vector<bool>{false});
    auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "reward_ads_show_failed");
    EXPECT_EQ(events.back().Param("failed_reason"), "loaded_failed");
    EXPECT_EQ(Showing(), nullptr);
}

} // namespace
