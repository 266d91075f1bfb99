/*
 * Watches a run that waits for a button or a stop condition, logs what it waits for, and tells
 * when waiting has become pointless. On each frame OnFrame walks the active objects, folds their
 * buttons and texts into one signature string and compares it with the last one. A change or a
 * running transfer restarts the resting clock, while a second clock spaces the log lines; both
 * count game time. Both start afresh after a frame on which nothing was awaited. Describe takes
 * its own look at the screen to word the log line and the reason for giving up.
 */
#include "tools/RunWaiting.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Text.h"
#include "tools/RunClicks.h"
#include "tools/RunLog.h"

#include <cstdio>
#include <vector>

namespace tools {
namespace {

// Longest list of buttons in a description; the rest are counted, so 15 buttons give 12 names "and
// 3 more".
constexpr size_t kButtonsNamed = 12;

struct Screen {
    std::string scene;
    std::vector<std::string> buttons;  // "PATH" or "PATH (why it cannot be pressed)"
    std::string signature;             // changes whenever anything a person could see changes
};

// Goes depth first, parents before children, and an inactive object cuts off its whole subtree.
// The order is part of the signature, so swapped siblings count as a change too.
void Walk(engine::GameObject* object, engine::EventSystem* input, Screen& screen) {
    if (!object->activeInHierarchy()) return;
    if (object->GetComponent<engine::Button>()) {
        std::string path = object->Path();
        // The reason goes into the signature along with the path: a button that gets covered or
        // becomes interactable is a change even if no text differs.
        std::string why = RunWaiting::WhyNotPressable(path, input);
        screen.buttons.push_back(why.empty() ? path : path + " (" + why + ")");
        screen.signature += "\n" + screen.buttons.back();
    }
    // The line break keeps neighbouring texts apart; without it "ab" then "c" would look the same
    // as "a" then "bc".
    for (auto* text : object->GetComponents<engine::Text>())
        if (text->isActiveAndEnabled()) screen.signature += "\n" + text->text;
    for (const auto& child : object->children()) Walk(child.get(), input, screen);
}

Screen LookAtScreen() {
    Screen screen;
    screen.scene = engine::SceneManager::GetActiveScene().name();
    // Starting with the scene's name makes a switch between two scenes of equal content count as a
    // change.
    screen.signature = screen.scene;
    auto* input = engine::EventSystem::current();
    for (auto* root : engine::Engine::Instance().AllRoots()) Walk(root, input, screen);
    return screen;
}

// Rounds to whole seconds: 30.4 becomes "30 s".
std::string Seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f s", seconds);
    return buffer;
}

} // namespace

// The tests run from the most basic to the most particular and the first that fails gives the
// reason, so each can rely on those before it. An empty answer from CoveredBy, the last one, means
// the button can be pressed.
std::string RunWaiting::WhyNotPressable(const std::string& path, engine::EventSystem* input) {
    engine::GameObject* object = engine::GameObject::Find(path);
    if (!object) return "no object at that path";
    if (!object->activeInHierarchy()) return "it is inactive";
    auto* button = object->GetComponent<engine::Button>();
    if (!button) return "it has no button";
    if (!button->isActiveAndEnabled() || !button->IsInteractable()) return "its button is not interactable";
    if (!input) return "no input dispatcher";
    return RunClicks::CoveredBy(object, *input);
}

// When both names are given only the click is described, together with the reason it cannot happen
// at this moment.
std::string RunWaiting::Describe(const std::string& clickPath, const std::string& stopName) const {
    Screen screen = LookAtScreen();
    std::string what;
    if (!clickPath.empty()) what = "--click " + clickPath + " (" + WhyNotPressable(clickPath, engine::EventSystem::current()) + ")";
    else what = "--stop-at " + stopName;
    std::string buttons;
    for (size_t i = 0; i < screen.buttons.size() && i < kButtonsNamed; ++i)
        buttons += (i ? ", " : "") + screen.buttons[i];
    if (screen.buttons.size() > kButtonsNamed)
        buttons += " and " + std::to_string(screen.buttons.size() - kButtonsNamed) + " more";
    return what + "; on screen (scene \"" + screen.scene + "\"): " +
           (buttons.empty() ? std::string("no buttons") : "buttons " + buttons);
}

std::optional<std::string> RunWaiting::OnFrame(const std::string& clickPath, const std::string& stopName,
                                               double gameSeconds, bool transfersRunning) {
    if (clickPath.empty() && stopName.empty()) {
        // The next wait then begins as a new one, with fresh clocks, whatever the screen showed
        // before.
        started_ = false;
        return std::nullopt;
    }
    Screen screen = LookAtScreen();
    if (!started_ || screen.signature != lastSignature_ || transfersRunning) {
        // Only the first frame of a wait sets the report clock. A screen that keeps changing
        // therefore still gets its lines: a wait begun at 12 s with reportEvery 5 is first
        // reported at 17 s.
        if (!started_) lastReport_ = gameSeconds;
        started_ = true;
        lastSignature_ = std::move(screen.signature);
        restingSince_ = gameSeconds;
    }
    if (gameSeconds - lastReport_ >= settings_.reportEvery) {
        lastReport_ = gameSeconds;
        RunLog::Note("hubkit: waiting for " + Describe(clickPath, stopName));
    }
    // With restSeconds 30 and the last change at 40 s, the run is given up on the first frame at
    // or after 70 s. A value of 0 switches this off, and the log lines go on.
    if (settings_.restSeconds > 0 && gameSeconds - restingSince_ >= settings_.restSeconds)
        return "the screen has not changed for " + Seconds(gameSeconds - restingSince_) +
               " of game time while waiting for " + Describe(clickPath, stopName);
    return std::nullopt;
}

} // namespace tools
