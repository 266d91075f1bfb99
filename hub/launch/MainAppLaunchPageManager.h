#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/routine/Routine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {
class CanvasGroup;
class Image;
class Text;
class Timer;
} // namespace engine

namespace hub {

// The controller of the launch page, the first screen. It fits the page to the screen, reads the
// built-in configuration, records the start time, drives first-run extraction and the resource
// update within the time budget, hands over to the code loader and shows the play button; play
// opens the main page. Progress is shown on a fill bar with a percentage label.
//
// Everything runs on the main thread; the time budget's timer expiry is handled in the frame loop.
class MainAppLaunchPageManager : public engine::Component {
public:
    MainAppLaunchPageManager();
    ~MainAppLaunchPageManager() override;

    // References supplied by the launch scene.
    engine::ObjectRef<engine::GameObject> loadDll;
    engine::ObjectRef<engine::CanvasGroup> loadingBarGroup;
    engine::ObjectRef<engine::Text> loadingProgressText;
    engine::ObjectRef<engine::Image> progress;
    engine::ObjectRef<engine::GameObject> loading;
    std::shared_ptr<engine::Texture2D> cnTex;
    std::shared_ptr<engine::AudioClip> bgm;
    std::shared_ptr<engine::AudioClip> playVoice;

    // Run-time state.
    std::unique_ptr<engine::Timer> timer;
    int64_t currentTicks = 0;
    bool isTimeUp = false;
    bool isNetAvailable = true;
    int64_t unzipTime = 20;
    std::string update_status = "success";
    std::string need_update = "none";

    // Told each frame once the percentage label is set: the fill fraction it was computed from
    // and the text it now shows, so a watcher can draw the two in agreement.
    std::function<void(float fill, const std::string& label)> OnProgressShown;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;

    // Reads the built-in "config.json" into AppConst; a file that cannot be read logs
    // "config.json error" and keeps the defaults. The loading page reads it the same way.
    static engine::Task<> ReadConfig();

    void OnClickPlay();
    void SetProgress(float pst, float time);

    engine::Routine StartLoading();
    void InitSubApp();
    void InitLoad();
    void TimerUp();
    engine::Routine StartLaunch();

    // The play button beside the sign's graphic, and whether it shows (launch end reached).
    engine::GameObject* playButton() const { return BesidePaizi1("Button"); }
    bool playButtonShown() const;
    // True once "home_loading_finish" is sent: at the end of the launch sequence, or when play is
    // pressed before then.
    bool launchFinished() const { return launchFinished_; }

private:
    engine::Routine StartSequence();
    void OnMainExtractionComplete();
    void OnSubExtractionComplete();
    // Stops running animations of the fill bar and animates it to `target` over `seconds`;
    // `then` runs when the animation ends (not when it is stopped).
    void AnimateFill(float target, float seconds, bool stopRunning, void (MainAppLaunchPageManager::*then)() = nullptr);
    void BeginLaunch();
    // Sends "home_loading_finish" unless it has gone already.
    void SendHomeLoadingFinish();
    engine::GameObject* Armature() const;
    engine::GameObject* AttachmentGraphic(const std::string& attachment) const;
    engine::GameObject* BesidePaizi1(const std::string& name) const;
    void PlayArmatureState(const std::string& state);
    int64_t SecondsSinceStart() const;

    bool launchFinished_ = false;
};

} // namespace hub
