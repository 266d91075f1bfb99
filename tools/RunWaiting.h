#pragma once

#include <optional>
#include <string>

namespace engine {
class EventSystem;
}

namespace tools {

// Watches a run that waits for something (a --click's button, a --stop-at condition) so that a
// typo never hangs it in silence: every `reportEvery` seconds of game time it logs one line naming
// what it waits for and what is on screen (the buttons there, and why the awaited one cannot be
// pressed), and once the screen has rested for `restSeconds` without the awaited button being
// pressable, the run is given up. The screen rests while nothing on it changes: the same scene,
// the same buttons in the same states, the same texts, and no transfer running.
class RunWaiting {
public:
    struct Settings {
        double reportEvery = 5;
        // 0: never give up for resting (a person at a window may still act).
        double restSeconds = 30;
    };
    explicit RunWaiting(Settings settings) : settings_(settings) {}

    // Called after each frame with what the run waits for: `clickPath` is the --click that comes
    // next ("" when none), `stopName` the --stop-at condition not reached ("" when it does not
    // wait on the screen). The answer is why the run should end, or nullopt to go on.
    std::optional<std::string> OnFrame(const std::string& clickPath, const std::string& stopName, double gameSeconds,
                                       bool transfersRunning);

    // What the run still waits for, for the line of a time-out: "--click X (no object at that
    // path); on screen (SCENE): buttons ...".
    std::string Describe(const std::string& clickPath, const std::string& stopName) const;

    // Why the object at `path` cannot take a press now ("" when it can): "no object at that path",
    // "it is inactive", "it has no button", "its button is not interactable", "it has no
    // rectangle", "covered by OTHER/PATH", "no input dispatcher".
    static std::string WhyNotPressable(const std::string& path, engine::EventSystem* input);

private:
    Settings settings_;
    std::string lastSignature_;
    double restingSince_ = 0;
    double lastReport_ = 0;
    bool started_ = false;
};

} // namespace tools
