/*
 * Shows one house interstitial as an overlay: a video first, then a picture that leads to the
 * store. CreateVitialAd builds the overlay from its template, ShowVitialAd chooses an entry and
 * StartPlayVideo prepares the video; playback starts only when the player reports that it is
 * ready. GotoStore serves both stages, switching from the video to the picture and later opening
 * the store from the picture. Endings after the overlay is set up go through Close, which reports
 * the result, calls the caller's callback and destroys the overlay. The chosen entry is held as a
 * copy, because the shared list in SDKManager can be replaced while the ad is on screen.
 */
#include "hub/sdk/VitialManager.h"

#include "engine/assets/RenderTexture.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/UIEvent.h"
#include "engine/video/VideoPlayer.h"
#include "hub/core/SQLite.h"
#include "hub/platform/InterfaceManager.h"
#include "hub/sdk/AdsRandom.h"
#include "hub/sdk/SDKManager.h"
#include "hub/ui/AudioManager.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

// The event of a kind of ad, or none for a banner.
const char* KindEvent(AdsType type, const char* rewarded, const char* interstitial) {
    if (type == AdsType::Rewarded) return rewarded;
    if (type == AdsType::Interstitial) return interstitial;
    return nullptr;
}

// Both files must be present and some quota left; an entry whose leftFrequency has reached 0 is
// passed over.
bool Playable(const VitialStruct& entry) { return entry.image_exist && entry.video_exist && entry.leftFrequency > 0; }

void SetVolumes(float value) {
    AudioManager* audio = AudioManager::Instance();
    audio->SetVolume(value);
    audio->SetBgMusicVolume(value);
}

} // namespace

HUBKIT_REGISTER_COMPONENT(VitialManager, "VitialManager");
HUBKIT_REGISTER_ACTION(VitialManager, GotoStore);
HUBKIT_REGISTER_ACTION(VitialManager, OnClose);

// The callback gets its answer on failure too: without a template, a loaded list or a manager in
// the overlay it is called with false before this returns.
void VitialManager::CreateVitialAd(AdsType type, std::function<void(bool)> callBack) {
    SDKManager* sdk = SDKManager::Instance();
    auto overlayTemplate = engine::Resources::Load<engine::ObjectTemplate>(TemplateName);
    VitialManager* manager = nullptr;
    if (overlayTemplate && sdk->vitialListLoaded) {
        if (engine::GameObject* overlay = engine::SceneReader::Instantiate(*overlayTemplate)) {
            manager = overlay->GetComponentInChildren<VitialManager>(true);
            if (!manager) {
                engine::Log::Error("SDKManage the template \"vitialCanvas\" has no VitialManager");
                // Without its manager nothing would ever close this overlay, so it is removed
                // here.
                engine::GameObject::Destroy(overlay, engine::DestroyMode::Immediate);
            }
        }
    }
    if (!manager) {
        if (const char* failed = KindEvent(type, "reward_ads_show_failed", "interstitial_ads_show_failed"))
            sdk->SendEvent(failed, sdk->ravo_ads_id, "loaded_failed");
        if (callBack) callBack(false);
        return;
    }
    // Kind and callback have to be set before ShowVitialAd, which may close the ad at once and
    // then needs both to report the failure.
    manager->adsType = type;
    manager->OnVitialAction = std::move(callBack);
    manager->ShowVitialAd();
}

// Chooses at random among the playable entries of the lowest rank, in two passes: the first finds
// that rank and counts its entries, the second walks to the one drawn. With playable ranks 3, 1, 1
// the count restarts at 1 on the second entry and ends at 2; a draw of 1 skips index 1 and selects
// index 2.
void VitialManager::ShowVitialAd() {
    const auto& list = SDKManager::Instance()->vitialList;
    int lowest = 0, count = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const VitialStruct& entry = list[i];
        if (!Playable(entry)) continue;
        const std::string index = std::to_string(i), rank = std::to_string(entry.rank);
        if (count == 0 || entry.rank < lowest) {
            lowest = entry.rank;
            count = 1;
            engine::Log::Info("SDKManage Video list Start: " + index + " " + rank + " " + std::to_string(entry.leftFrequency));
        } else if (entry.rank == lowest) {
            ++count;
            engine::Log::Info("SDKManage Video list: " + index + " " + rank + " " + std::to_string(count) + " " +
                              std::to_string(entry.leftFrequency));
        }
    }
    if (count == 0) {
        const std::string& language = engine::Application::systemLanguage();
        const bool chinese = language == "ChineseSimplified" || language == "ChineseTraditional" || language == "Chinese";
        InterfaceManager::popAlertDialog(chinese ? "广告加载失败，请稍后再试。" : "Ad failed to load, please try again later.");
        // The overlay already exists at this point, so it is closed as a failed ad, which also
        // gives the caller its false.
        Close(false);
        return;
    }
    int pick = AdsRandom::Below(count);
    for (size_t i = 0; i < list.size(); ++i) {
        // The order of the tests matters: the draw is counted down only for entries that are
        // playable and of the lowest rank, as the earlier conditions end the test for the others.
        if (!Playable(list[i]) || list[i].rank != lowest || pick-- != 0) continue;
        selectIndex = static_cast<int32_t>(i);
        engine::Log::Info("SDKManage Video Random: " + std::to_string(i) + " " + std::to_string(list[i].rank) + " " +
                          std::to_string(list[i].leftFrequency));
        break;
    }
    StartPlayVideo();
}

void VitialManager::StartPlayVideo() {
    SDKManager* sdk = SDKManager::Instance();
    // From here on the events, links and file names come from this copy, so they keep describing
    // the ad on screen whatever happens to the list.
    entry_ = sdk->vitialList[static_cast<size_t>(selectIndex)];
    const VitialStruct& entry = entry_;
    // The size is provisional; OnVideoPrepared changes it to that of the video once the player
    // knows it.
    texture_ = engine::RenderTexture::GetTemporary(128, 128, 16, engine::RenderTextureFormat::ARGB32);
    if (auto* image = adImage.Get()) {
        image->sprite = SDKManager::LoadSprite(sdk->fileDir + "/vitial/" + entry.image_name, true);
        SetSize();
    }
    const std::string path = sdk->fileDir + "/vitial/" + entry.video_name;
    engine::VideoPlayer* player = videoPlayer.Get();
    if (player) {
        player->url = path;
        player->targetTexture = texture_;
        if (engine::Application::IsIOS()) player->isLooping = false;
    }
    engine::Log::Info("SDKManage Video Play: " + path);
    if (auto* surface = videoImage.Get()) surface->texture = texture_;
    if (player) {
        // The player may report after the overlay is gone. The handlers therefore hold a reference
        // that is checked on each call, not a bare this.
        auto self = engine::ObjectRef<VitialManager>(this);
        player->prepareCompleted = [self](engine::VideoPlayer&) {
            if (VitialManager* manager = self.Get()) manager->OnVideoPrepared();
        };
        // A video that cannot be played ends the display: the caller hears of it at once.
        player->errorReceived = [self](engine::VideoPlayer&, const std::string& message) {
            VitialManager* manager = self.Get();
            if (!manager) return;
            engine::Log::Error("SDKManage Video Error: " + message);
            manager->Close(false);
        };
        // Comes after both handlers are set, so that no result of the preparation can be missed.
        player->Prepare();
    }
    if (const char* showed = KindEvent(adsType, "reward_ads_showed", "interstitial_ads_showed"))
        sdk->SendEvent(showed, sdk->ravo_ads_id, "");
    SendEvent("ravo_vitial_video_showed", entry.video_name);
    if (!player) {
        engine::Log::Error("SDKManage the template \"vitialCanvas\" has no video player");
        Close(false);
    }
}

void VitialManager::OnVideoPrepared() {
    // A preparation that finishes after Close must not start playback, mute the sound or use up
    // quota.
    if (closed_) return;
    SDKManager* sdk = SDKManager::Instance();
    engine::VideoPlayer* player = videoPlayer.Get();
    if (auto* marker = ad.Get()) marker->SetActive(true);
    // Has to precede SetNativeSize below, which takes its size from the texture and would
    // otherwise use the provisional one.
    if (texture_ && player) texture_->Resize(player->width(), player->height());
    if (auto* surface = videoImage.Get()) {
        surface->SetNativeSize();
        surface->color = engine::Color::white();
    }
    // Alpha 0 hides the picture without deactivating its object; GotoStore brings it back by
    // setting the colour to white.
    if (auto* image = adImage.Get()) image->color = engine::Color{1, 1, 1, 0};
    if (player) player->Play();
    // The list may have been replaced meanwhile (a fresh configuration): the quota of the entry
    // shown is counted only while it is still the same one.
    auto& list = sdk->vitialList;
    const size_t index = static_cast<size_t>(selectIndex);
    // Entries with 9999 or more are unlimited and are neither counted nor stored. For the others a
    // quota of 3 becomes 2 and is saved under the list index, for example "vitialLeftFrequency0".
    // Counting here and not at selection means that a video that fails to prepare costs nothing.
    if (index < list.size() && list[index].video_name == entry_.video_name && list[index].leftFrequency <= 9998) {
        --list[index].leftFrequency;
        engine::StoredSettings::SetInt("vitialLeftFrequency" + std::to_string(selectIndex), list[index].leftFrequency);
    }
    // Game sound and music stay silent until Close sets them again.
    SetVolumes(0);
    timerStep = StartRoutine(PlayVideo());
}

// Runs beside the video: after ten seconds it shows the closeleft control, and on iOS it also
// moves on to the picture by itself.
engine::Routine VitialManager::PlayVideo() {
    const VitialStruct entry = entry_;
    if (engine::Application::IsIOS() && entry.pre_order == "0") InterfaceManager::showAppClip(entry.video_click_url);
    co_await engine::WaitForSeconds(10.0);
    if (auto* control = closeleft.Get()) control->SetActive(true);
    // Cleared before GotoStore, which stops the routine held here; otherwise this routine would be
    // stopping itself.
    timerStep = {};
    if (engine::Application::IsIOS()) GotoStore();
}

// Fits the whole picture into the overlay with its proportions kept, by using the smaller of the
// two ratios: a 600 by 600 picture in an area of 1920 by 1080 gets min(3.2, 1.8) = 1.8.
void VitialManager::SetSize() {
    engine::Image* image = adImage.Get();
    if (!image || !image->sprite) return;
    image->SetNativeSize();
    auto* overlay = gameObject()->GetComponent<engine::RectTransform>();
    const float w = image->sprite->rect.width, h = image->sprite->rect.height;
    if (!overlay || w <= 0 || h <= 0) return;
    const engine::Rect area = overlay->rect();
    const float scale = std::min(area.width / w, area.height / h);
    image->gameObject()->localScale = {scale, scale, 1};
}

// Acts on the stage the ad is in. During the video it stops playback and shows the picture with
// its close button; when that button is already active, it opens the store with the picture's link
// and ends the ad as a success.
void VitialManager::GotoStore() {
    if (closed_) return;
    SDKManager* sdk = SDKManager::Instance();
    const VitialStruct entry = entry_;
    // A press before the ten seconds are over would otherwise leave the timer running, and on iOS
    // its own call would then count as a press on the picture.
    if (timerStep) StopRoutine(timerStep);
    timerStep = {};
    if (auto* image = adImage.Get()) image->color = engine::Color::white();
    engine::Log::Info("SDKManage Video GotoStore: " + entry.store_id);
    if (auto* player = videoPlayer.Get()) {
        player->Stop();
        player->gameObject()->SetActive(false);
    }
    engine::GameObject* close = btnClose.Get();
    // The active state of the close button is the only mark of the stage, so nothing else may
    // activate it before the switch to the picture.
    if (close && close->activeSelf()) {
        InterfaceManager::openApplicationMarket(entry.image_click_url);
        SendEvent("ravo_vitial_image_clicked", entry.image_name);
        Close(true);
        return;
    }
    engine::GameObject* card = adImage ? adImage->gameObject() : nullptr;
    if (close && card) {
        // Moved under the picture so that the offset set next is measured from the picture and not
        // from the former parent.
        close->SetParent(card);
        if (auto* node = close->GetComponent<engine::RectTransform>()) node->SetAnchoredPosition({-60, -60});
    }
    if (auto* marker = ad.Get(); marker && card) {
        marker->SetParent(card);
        if (auto* node = marker->GetComponent<engine::RectTransform>()) node->SetAnchoredPosition({-1, 1});
    }
    if (!engine::Application::IsIOS()) InterfaceManager::openApplicationMarket(entry.video_click_url);
    SendEvent("ravo_vitial_video_clicked", entry.video_name);
    SendEvent("ravo_vitial_video_closed", entry.video_name);
    SendEvent("ravo_vitial_image_showed", entry.image_name);
    if (auto* control = closeleft.Get())
        if (auto* image = control->GetComponent<engine::Image>()) image->SetEnabled(false);
    // This completes the switch: the next call of GotoStore takes the store branch above.
    if (close) close->SetActive(true);
    if (const char* clicked = KindEvent(adsType, "reward_ads_clicked", "interstitial_ads_clicked"))
        sdk->SendEvent(clicked, sdk->ravo_ads_id, "");
}

void VitialManager::OnClose() {
    // Close has the same guard, but without this one a second press would send the closed event
    // again.
    if (closed_) return;
    SendEvent("ravo_vitial_image_closed", entry_.image_name);
    Close(true);
}

void VitialManager::Close(bool ret) {
    // Bound presses, a failing video and the timer may all end the display: it ends once.
    if (closed_) return;
    // Set before any event or callback, so that a callback which leads back here finds the ad
    // already ended.
    closed_ = true;
    SDKManager* sdk = SDKManager::Instance();
    if (ret) {
        if (adsType == AdsType::Rewarded) {
            // Set before the callback runs, so that the caller can already see the reward there.
            sdk->applovin->receiveReward = true;
            sdk->SendEvent("reward_ads_closed", sdk->ravo_ads_id, "");
        } else if (adsType == AdsType::Interstitial) {
            sdk->SendEvent("interstitial_ads_closed", sdk->ravo_ads_id, "");
        }
    } else if (const char* failed = KindEvent(adsType, "reward_ads_show_failed", "interstitial_ads_show_failed")) {
        sdk->SendEvent(failed, sdk->ravo_ads_id, "");
    }
    if (OnVitialAction) {
        // Taken out of the member first, so the callback is called at most once and the member is
        // empty while it runs.
        auto done = std::move(OnVitialAction);
        OnVitialAction = nullptr;
        done(ret);
    }
    // Sound returns to full volume, not to an earlier level, and only if the player's audio
    // setting is on; a setting that was never stored counts as on.
    if (SQLite::Instance().GetValue("mainapp", "audioToggle", true)) SetVolumes(1);
    if (auto* player = videoPlayer.Get()) player->Stop();
    ReleaseTexture();
    engine::GameObject::Destroy(gameObject());
}

void VitialManager::SendEvent(const std::string& eventName, const std::string& name) {
    // Cuts the name at its first dot and adds the rank: "promo.mp4" with rank 2 is sent as
    // "promo-rank2". A name without a dot is used whole.
    SDKManager::Instance()->SendEvent(eventName, name.substr(0, name.find('.')) + "-rank" + std::to_string(entry_.rank), "");
}

// Reached from Close and again from OnDestroy. The reset at the end keeps the same texture from
// being given back twice, and the surface is cleared first so that it does not go on showing a
// texture handed back for reuse.
void VitialManager::ReleaseTexture() {
    if (auto* surface = videoImage.Get(); surface && surface->texture == texture_) surface->texture = nullptr;
    engine::RenderTexture::ReleaseTemporary(texture_);
    texture_.reset();
}

// Also covers an overlay that is destroyed without going through Close.
void VitialManager::OnDestroy() { ReleaseTexture(); }

// A key the template lacks leaves its reference empty, which is why the methods above test each
// one before use.
void VitialManager::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    if (fields.contains("videoImage")) videoImage = reader.Component<engine::RawImage>(fields["videoImage"]);
    if (fields.contains("videoPlayer")) videoPlayer = reader.Component<engine::VideoPlayer>(fields["videoPlayer"]);
    if (fields.contains("adImage")) adImage = reader.Component<engine::Image>(fields["adImage"]);
    if (fields.contains("ad")) ad = reader.Object(fields["ad"]);
    if (fields.contains("btnClose")) btnClose = reader.Object(fields["btnClose"]);
    if (fields.contains("closeleft")) closeleft = reader.Object(fields["closeleft"]);
}

// Handles the same references that Deserialize reads; a new one has to be added in both places.
void VitialManager::RemapReferences(const engine::ReferenceMap& map) {
    engine::RemapRef(videoImage, map);
    engine::RemapRef(videoPlayer, map);
    engine::RemapRef(adImage, map);
    engine::RemapRef(ad, map);
    engine::RemapRef(btnClose, map);
    engine::RemapRef(closeleft, map);
}

} // namespace hub
