#pragma once

#include "engine/core/Component.h"
#include "engine/routine/Routine.h"

namespace hub {

// Destroys its own object `time` seconds (game time) after it starts; with 0, in the frame after.
// Deactivating the object first stops the count; it does not start again.
class AutoDestroyObject : public engine::Component {
public:
    float time = 2;

    void Start() override;
    // "time".
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;

private:
    engine::Routine DestroyLater();
};

} // namespace hub
