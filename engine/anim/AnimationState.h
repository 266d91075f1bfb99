#pragma once

#include "engine/core/Component.h"
#include "engine/core/Signal.h"

#include <string>
#include <vector>

namespace engine {

struct AnimationStateInfo {
    std::string name;
    // Seconds of game time; 0 plays for ever.
    float duration = 0;
    bool loop = false;
};

// The state player of an armature: plays one named state at a time. The states are listed in the
// scene (their motion lives in the content, not here). Time advances in Update by game time, so a
// state played during frame N first advances in frame N+1. A state with a duration and no loop
// stops at its end and raises onStateEnded with its name (the name stays current, as its last
// pose stays shown); a looping one starts over.
//
// Scene fields: "states": ["idle", {"name": "start", "duration": 2.6, "loop": false}, ...],
// "defaultState": "idle" (played on Start when set).
class AnimationState : public Component {
public:
    std::vector<AnimationStateInfo> states;
    std::string defaultState;
    Signal<const std::string&> onStateEnded;

    // Plays `name` from its beginning (again, when it is the current state). An unknown name is
    // logged as a warning and changes nothing; returns whether it played.
    bool Play(const std::string& name);
    void Stop();
    bool HasState(const std::string& name) const;
    const std::string& currentState() const { return current_; }
    bool isPlaying() const { return playing_; }
    // Seconds into the current state (within the loop, for a looping one).
    double stateTime() const { return time_; }

    void Start() override;
    void Update() override;
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    const AnimationStateInfo* Find(const std::string& name) const;

    std::string current_;
    bool playing_ = false;
    double time_ = 0;
};

} // namespace engine
