#pragma once

#include "engine/core/Component.h"
#include "engine/routine/Routine.h"
#include "hub/sdk/AdsTypes.h"
#include "hub/sdk/SdkConfig.h"

#include <functional>
#include <memory>
#include <string>

namespace engine {
class Image;
class RawImage;
class RenderTexture;
class VideoPlayer;
} // namespace engine

namespace hub {

// One house interstitial on screen (a "vitial"): a cached promotional video, then its end card
// with a close button, and the store page of the advertised app on request. An instance is made
// from the resource template "vitialCanvas" for every display and destroyed when it closes.
class VitialManager : public engine::Component {
public:
    static constexpr const char* TemplateName = "vitialCanvas";

    // Set by the template.
    engine::ObjectRef<engine::RawImage> videoImage;
    engine::ObjectRef<engine::VideoPlayer> videoPlayer;
    engine::ObjectRef<engine::Image> adImage;
    engine::ObjectRef<engine::GameObject> ad;        // shown once the video is ready
    engine::ObjectRef<engine::GameObject> btnClose;  // the end card's close button
    engine::ObjectRef<engine::GameObject> closeleft; // shown 10 s into the video

    AdsType adsType = AdsType::Interstitial;
    std::function<void(bool)> OnVitialAction;
    int32_t selectIndex = -1;
    engine::RoutineHandle timerStep;

    // Shows a house interstitial standing in for an ad of `type`; `callBack` gets true once it
    // was shown and closed, false when none could be shown.
    static void CreateVitialAd(AdsType type, std::function<void(bool)> callBack);

    void ShowVitialAd();
    void StartPlayVideo();
    engine::Routine PlayVideo();
    void SetSize();
    // Bound to the presses of the template: the video phase ends, or the end card opens the store.
    void GotoStore();
    void OnClose();
    // Ends the display once: the closing event, the callback, the sound back, the overlay gone.
    void Close(bool ret);
    // A house-ad event whose id is `name` up to its first "." + "-rank" + the entry's rank.
    void SendEvent(const std::string& eventName, const std::string& name);

    void OnDestroy() override;
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
    void RemapReferences(const engine::ReferenceMap& map) override;

private:
    void OnVideoPrepared();
    void ReleaseTexture();

    VitialStruct entry_;  // the entry chosen, as it was then
    std::shared_ptr<engine::RenderTexture> texture_;
    bool closed_ = false;
};

} // namespace hub
