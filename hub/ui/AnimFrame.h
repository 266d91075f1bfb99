#pragma once

#include "engine/core/Component.h"
#include "engine/routine/Routine.h"

#include <cstdint>

namespace hub {

// Animates an object by its children, without animation data: a flip-book that shows one child
// at a time (type 1), a cross-fade between children's images (type 2), or a left-right mirror
// flip of the object on a beat (type 3). It starts by itself when its object becomes active with
// more than one child (or with type 3), and stops when the object goes inactive, keeping the
// frame, visibility, alpha and scale it had reached.
//
// The run reads `type` afresh each turn. A type outside 1..3 just waits a beat (at least a frame)
// and looks again; so does a flip-book or cross-fade with no children. Children removed while it
// runs bring the frame back into range. For type 2 every child needs an Image: a child without
// one ends the run at that frame (logged); Play starts a new one. Main thread only.
class AnimFrame : public engine::Component {
public:
    float time = 0.2f;  // the beat, in seconds
    int32_t type = 1;   // 1 flip-book, 2 cross-fade, 3 mirror flip
    bool isPlaying = false;

    // Starts a run when none exists, whatever the number of children.
    void Play();
    // Ends the run if one exists, then hides every child and shows child 0 (the frame number
    // stays).
    void Stop();

    int32_t frameIndex() const { return index_; }

    void OnEnable() override;
    void OnDisable() override;
    // "time", "type".
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;

private:
    engine::Routine Run();
    void StartRun();
    // Whether the run still exists; forgets the handle of one that has ended.
    bool Running();
    // The child count, with the frame brought back into range; 0 when there are no children.
    int32_t Frames();
    void ShowOnly(int32_t child);
    void CrossFade(int32_t frames);
    void Advance(int32_t frames) { index_ = (index_ + 1) % frames; }

    engine::RoutineHandle cor;
    int32_t index_ = 0;
};

} // namespace hub
