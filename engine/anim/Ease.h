#pragma once

#include <string>

namespace engine {

// Easing curves: progress 0..1 of a tween's time in, progress of its value out. Every curve
// starts at 0 and ends at 1; Back and Elastic overshoot in between.
enum class Ease {
    Linear,
    InSine, OutSine, InOutSine,
    InQuad, OutQuad, InOutQuad,
    InCubic, OutCubic, InOutCubic,
    InQuart, OutQuart, InOutQuart,
    InQuint, OutQuint, InOutQuint,
    InExpo, OutExpo, InOutExpo,
    InCirc, OutCirc, InOutCirc,
    InBack, OutBack, InOutBack,
    InElastic, OutElastic, InOutElastic,
    InBounce, OutBounce, InOutBounce,
};

// t outside 0..1 is clamped.
float Evaluate(Ease ease, float t);

// The enumerator's name ("OutQuad"), and back; ParseEase leaves `out` alone for an unknown name.
const char* EaseName(Ease ease);
bool ParseEase(const std::string& name, Ease& out);

} // namespace engine
