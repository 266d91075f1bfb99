#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace engine {
class EventSystem;
class GameObject;
} // namespace engine

namespace tools {

// The buttons of `hubkit run --click`, pressed in order as a finger would: each waits until an
// active, interactable button is at its object path and nothing covers its centre, then gets a
// pointer down and up there through the live input dispatcher. At most one press a frame, so a
// button pressed twice is seen by the frame in between (a page that disables it while it works
// makes the second press wait).
class RunClicks {
public:
    explicit RunClicks(const std::vector<std::string>& paths) : pending_(paths.begin(), paths.end()) {}

    // Called after each frame. An error when a ready button did not take its press.
    engine::Status OnFrame(uint64_t frame);
    bool done() const { return pending_.empty(); }
    // Whether `object` can be pressed now: an active, enabled, interactable button with a
    // rectangle whose centre hits it (or one of its children) first.
    static bool Pressable(engine::GameObject* object, engine::EventSystem& input);
    // What is hit first at the centre of `object`'s rectangle when it is not `object` or one of
    // its children: "covered by PATH" ("nothing is hit at its centre"); "" when it would be hit.
    static std::string CoveredBy(engine::GameObject* object, engine::EventSystem& input);
    // The path the next press waits for; "" when all were pressed.
    std::string waitingFor() const { return pending_.empty() ? "" : pending_.front(); }

private:
    std::deque<std::string> pending_;
    uint64_t lastPressFrame_ = 0;
    bool pressedOnce_ = false;
};

} // namespace tools
