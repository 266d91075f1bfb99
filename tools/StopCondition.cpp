/*
 * Turns the text of a stop setting into an object that judges a RunView. MakeStopCondition is the
 * way in from outside, since the classes sit in an unnamed namespace, and it returns nullptr for
 * text it cannot read. Reached looks only at the view and at values fixed on construction, so
 * asking again changes nothing.
 */
#include "tools/StopCondition.h"

#include "hub/launch/MainAppLaunchPageManager.h"

#include <cmath>
#include <cstdlib>

namespace tools {
namespace {

// The play button shows, and an --install started there has ended, well or not.
class AtPlayButton final : public StopCondition {
public:
    bool Reached(const RunView& view) const override {
        // The page pointer is tested first because the view holds null while there is no launch
        // page.
        return view.page && view.page->playButtonShown() && !view.installRunning;
    }
    std::string name() const override { return "play-button"; }
};

// The named scene is the active one: "main-page" is the scene "MainApp_MainPage".
class AtScene final : public StopCondition {
public:
    AtScene(std::string scene, std::string text) : scene_(std::move(scene)), text_(std::move(text)) {}
    bool Reached(const RunView& view) const override { return view.activeScene == scene_; }
    std::string name() const override { return text_; }

private:
    std::string scene_;
    std::string text_;
};

class AfterSeconds final : public StopCondition {
public:
    AfterSeconds(double seconds, std::string text) : seconds_(seconds), text_(std::move(text)) {}
    bool Reached(const RunView& view) const override { return view.gameSeconds >= seconds_; }
    std::string name() const override { return text_; }
    bool waitsOnScreen() const override { return false; }

private:
    double seconds_;
    std::string text_;
};

class Never final : public StopCondition {
public:
    bool Reached(const RunView&) const override { return false; }
    std::string name() const override { return ""; }
    bool waitsOnScreen() const override { return false; }
};

} // namespace

std::unique_ptr<StopCondition> MakeStopCondition(const std::string& text) {
    if (text.empty()) return std::make_unique<Never>();
    if (text == "play-button") return std::make_unique<AtPlayButton>();
    if (text == "main-page") return std::make_unique<AtScene>("MainApp_MainPage", text);
    if (text.rfind(kScenePrefix, 0) == 0) {
        // Cuts the six characters of the prefix: "scene:Level1" waits for "Level1", while name()
        // still gives the whole text.
        std::string scene = text.substr(std::string(kScenePrefix).size());
        if (scene.empty()) return nullptr;
        return std::make_unique<AtScene>(scene, text);
    }
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // The number must fill the whole text: "2.5" passes, "2.5s" leaves "s" at end, and "abc"
    // leaves end at the start. strtod also reads "inf" and "nan", and overflows "1e999" to
    // infinity, hence isfinite.
    if (end == text.c_str() || *end || !std::isfinite(seconds) || seconds < 0) return nullptr;
    return std::make_unique<AfterSeconds>(seconds, text);
}

} // namespace tools
