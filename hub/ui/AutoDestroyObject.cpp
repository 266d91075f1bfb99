/*
 * Start launches a single routine that waits and then destroys the owning object; `time` is read
 * when that wait begins, so later changes to it do not move the moment.
 */
#include "hub/ui/AutoDestroyObject.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneReader.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(AutoDestroyObject, "AutoDestroyObject");

void AutoDestroyObject::Start() { StartRoutine(DestroyLater()); }

engine::Routine AutoDestroyObject::DestroyLater() {
    co_await engine::WaitForSeconds(time);
    engine::GameObject::Destroy(gameObject());
}

void AutoDestroyObject::Deserialize(const nlohmann::json& fields, engine::SceneReader&) {
    engine::SceneReader::Read(fields, "time", time);
}

} // namespace hub
