#pragma once

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "hub/sdk/EventParams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace engine {
class CanvasGroup;
class Image;
class Text;
} // namespace engine

namespace hub {

// The older launch page controller, kept beside MainAppLaunchPageManager for launch scenes that
// still use it. Its start-up is reduced: it shows the loading bar, starts the background music
// from its bundle, extracts the built-in sub apps and then waits out a fixed budget counted
// from the mark time before it opens the main page. It reads no configuration, extracts nothing
// of the main app, checks for no update and sends no analytics: the figures it gathers go to
// the log only.
//
// The mark time is set by whoever creates the page (SetMarkTimeString). When nobody did by the
// time it is needed, the page logs an error and counts from its own creation, so start-up still
// reaches the main page. A mark in the future counts as now: the page never waits longer than
// its budget. Without the main page's bundle the page logs an error and stays; mainPageFailure()
// says why, for a host that would rather stop.
//
// Main thread only.
class MainAppLaunchController : public engine::Component {
public:
    static constexpr float LOADING_SIZE = 755.0f;

    // References supplied by the launch scene.
    engine::ObjectRef<engine::CanvasGroup> loadingBarGroup;
    engine::ObjectRef<engine::Image> loadingPro;
    engine::ObjectRef<engine::GameObject> loading;
    engine::ObjectRef<engine::GameObject> loadingProgressTextParent;
    engine::ObjectRef<engine::Text> loadingProgressText;

    // Run-time state.
    float fillAmount = 0;
    float _waitTimeOut = 20;
    std::string _markTime;
    bool _updateTimeOut = false;
    // In the order the entries were put; a key put again keeps its place.
    EventParams loadingFinishEventDir;
    const std::array<std::string, 3> eventName{"mainapptxt", "need_update", "update_status"};

    // Told each frame once the percentage label is set, as the launch page tells it.
    std::function<void(float fill, const std::string& label)> OnProgressShown;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;

    void SetMarkTimeString(const std::string& marktime) { _markTime = marktime; }
    // Moves the bar forward only: a value above 1 or not above the highest so far is ignored.
    void SetProgress(float pro, float time);
    void InitSubApp();
    void InitLoad();
    void LoadFinish(bool isTimeOut, const std::string& reasan);
    void CheckUpdataEventData();
    void InitUpdateEventData();

    // True once the main page's scene has been asked for.
    bool mainPageRequested() const { return mainPageRequested_; }
    // Why the main page can never open (its bundle did not load); empty while it still may.
    const std::string& mainPageFailure() const { return mainPageFailure_; }

private:
    engine::Routine StartSequence();
    // The mark time in milliseconds; a missing or unreadable one is logged and replaced by the
    // page's creation time, once.
    int64_t MarkTimeMs();
    void Put(const std::string& key, const std::string& value);

    int64_t createdMs_ = 0;
    bool mainPageRequested_ = false;
    std::string mainPageFailure_;
};

} // namespace hub
