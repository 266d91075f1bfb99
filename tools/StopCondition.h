#pragma once

#include <memory>
#include <string>

namespace hub {
class MainAppLaunchPageManager;
}

namespace tools {

// What a stop condition looks at after each frame.
struct RunView {
    hub::MainAppLaunchPageManager* page = nullptr;  // the launch page while it exists
    bool installRunning = false;                    // an --install has not ended yet
    std::string activeScene;
    double gameSeconds = 0;
};

// When `hubkit run` ends: `--stop-at` names one.
class StopCondition {
public:
    virtual ~StopCondition() = default;
    virtual bool Reached(const RunView& view) const = 0;
    // As the flag names it ("play-button", "main-page", "scene:Level1", "2.5"); "" for a run
    // that goes on.
    virtual std::string name() const = 0;
    // Whether reaching it needs something to happen on screen (a page, a scene), so that a screen
    // at rest means it may never come; a number of seconds comes by itself.
    virtual bool waitsOnScreen() const { return true; }
};

// "scene:NAME": stop once the scene NAME is the active one.
inline constexpr const char* kScenePrefix = "scene:";

// "play-button", "main-page", "scene:NAME", a number of seconds >= 0, or "" (never); nullptr for
// anything else.
std::unique_ptr<StopCondition> MakeStopCondition(const std::string& text);

} // namespace tools
