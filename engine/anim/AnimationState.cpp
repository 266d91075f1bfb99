/*
 * Runs a clock for one named state at a time and signals when a finite one runs out. Deserialize
 * fills the list, Start picks the default, Play rewinds the clock and Update advances it. The
 * current state is held by name and looked up again on each tick, so the list can be replaced
 * during play.
 */
#include "engine/anim/AnimationState.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/Time.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace engine {

HUBKIT_REGISTER_COMPONENT(AnimationState, "AnimationState");

namespace {

constexpr double kEpsilon = 1e-6;

} // namespace

const AnimationStateInfo* AnimationState::Find(const std::string& name) const {
    // With duplicate names the first entry wins.
    for (auto& state : states)
        if (state.name == name) return &state;
    return nullptr;
}

bool AnimationState::HasState(const std::string& name) const { return Find(name) != nullptr; }

bool AnimationState::Play(const std::string& name) {
    if (!Find(name)) {
        Log::Warning("AnimationState \"" + (gameObject() ? gameObject()->name() : std::string()) +
                     "\": no state \"" + name + "\"" + (current_.empty() ? "" : "; keeps \"" + current_ + "\""));
        return false;
    }
    current_ = name;
    playing_ = true;
    time_ = 0;
    return true;
}

void AnimationState::Stop() { playing_ = false; }

void AnimationState::Start() {
    // A state played before Start is kept; the default does not replace it.
    if (!defaultState.empty() && current_.empty()) Play(defaultState);
}

void AnimationState::Update() {
    if (!playing_) return;
    const AnimationStateInfo* state = Find(current_);
    // A current state no longer in the list freezes the clock, while isPlaying stays true.
    if (!state) return;
    time_ += Time::deltaTime();
    if (state->duration <= 0 || time_ + kEpsilon < state->duration) return;
    if (state->loop) {
        // Carries the overshoot into the next loop: 1.3 s into a 0.5 s loop becomes 0.3 s.
        time_ = std::fmod(time_, static_cast<double>(state->duration));
        return;
    }
    // Settled before the signal, so that a listener's Play is not overwritten afterwards.
    time_ = state->duration;
    playing_ = false;
    std::string ended = current_;  // a listener may play another state
    onStateEnded.Invoke(ended);
}

void AnimationState::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "defaultState", defaultState);
    auto it = fields.find("states");
    if (it == fields.end()) return;
    if (!it->is_array()) {
        Log::Warning("AnimationState: \"states\" is not an array");
        return;
    }
    states.clear();
    for (auto& entry : *it) {
        AnimationStateInfo info;
        if (entry.is_string()) {
            info.name = entry.get<std::string>();
        } else if (entry.is_object()) {
            SceneReader::Read(entry, "name", info.name);
            SceneReader::Read(entry, "duration", info.duration);
            SceneReader::Read(entry, "loop", info.loop);
        }
        // Entries that are neither string nor object also end here, with the name still empty.
        if (info.name.empty()) {
            Log::Warning("AnimationState: a state without a name: " + entry.dump());
            continue;
        }
        states.push_back(info);
    }
}

} // namespace engine
