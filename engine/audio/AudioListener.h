#pragma once

namespace engine {

// The app's ear. `volume` (0..1) scales every source before it reaches the output; main thread
// only (the output thread receives it folded into each voice's gain).
class AudioListener {
public:
    static inline float volume = 1.0f;
};

} // namespace engine
