#include "engine/core/Component.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"

namespace engine {

// Which frame handlers a type declares belongs to the type, so a copy keeps it.
Component::Component(const Component& other)
    : Object(other), enabled_(other.enabled_), frameHandlers_(other.frameHandlers_) {}

Component::~Component() {
    Engine& engine = Engine::Instance();
    // Normally stopped by destruction already; this covers components freed with their tree.
    engine.routines().StopAll(instanceId());
    engine.ForgetFrameSlot(*this);
}

void Component::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Engine::Instance().OnComponentEnabledChanged(*this);
}

bool Component::isActiveAndEnabled() const {
    return enabled_ && !life_.destroyed && gameObject_ && gameObject_->activeInHierarchy();
}

void Component::Deserialize(const nlohmann::json&, SceneReader&) {}

void Component::RemapReferences(const ReferenceMap&) {}

RoutineHandle Component::StartRoutine(Routine routine) {
    if (life_.destroyed || !gameObject_ || !gameObject_->activeInHierarchy()) {
        // As with a deactivated owner, the operation would never run; it is dropped at once.
        return {};
    }
    return Engine::Instance().routines().Start(instanceId(), std::move(routine));
}

void Component::StopRoutine(RoutineHandle handle) { Engine::Instance().routines().Stop(handle); }

void Component::StopAllRoutines() { Engine::Instance().routines().StopAll(instanceId()); }

} // namespace engine
