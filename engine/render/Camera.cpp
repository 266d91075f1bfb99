/*
 * Keeps a list of enabled cameras and runs image handlers over a finished picture. OnEnable and
 * OnDisable maintain the list as object ids, which AllCameras resolves to cameras and sorts for
 * drawing. Render passes the picture from handler to handler through temporary targets and writes
 * the frame once, at the end.
 */
#include "engine/render/Camera.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"

#include "engine/base/Log.h"

#include <algorithm>
#include <cmath>

namespace engine {

HUBKIT_REGISTER_COMPONENT(Camera, "Camera");

namespace {

// Enabled cameras, in the order they were enabled.
std::vector<ObjectId>& EnabledCameras() {
    static std::vector<ObjectId> cameras;
    return cameras;
}

} // namespace

std::vector<Camera*> Camera::AllCameras() {
    std::vector<Camera*> cameras;
    // The list holds ids, not pointers, so an entry that no longer resolves to a camera is skipped
    // instead of dereferenced.
    for (ObjectId id : EnabledCameras())
        if (auto* camera = dynamic_cast<Camera*>(Object::FindById(id)); camera && camera->isActiveAndEnabled())
            cameras.push_back(camera);
    // A depth that is not a number sorts as 0: a comparison with NaN would break the sort.
    auto depthOf = [](const Camera* camera) { return std::isnan(camera->depth) ? 0.0f : camera->depth; };
    // The sort must be stable to keep cameras of equal depth in the order they were enabled.
    std::stable_sort(cameras.begin(), cameras.end(), [&](const Camera* a, const Camera* b) { return depthOf(a) < depthOf(b); });
    return cameras;
}

void Camera::OnEnable() { EnabledCameras().push_back(instanceId()); }

void Camera::OnDisable() { std::erase(EnabledCameras(), instanceId()); }

void Camera::Render(RenderTarget& frame) {
    GameObject* object = gameObject();
    if (!object) return;
    // Collected before any handler runs, because a handler may change the object's component list.
    // Each reference is resolved again just before its turn, and a handler added during the pass
    // waits for the next Render.
    std::vector<ObjectRef<Component>> handlers;
    for (auto& c : object->components())
        if (dynamic_cast<IRenderImageHandler*>(c.get())) handlers.emplace_back(c.get());
    RenderTarget picture = frame;
    bool reworked = false;
    for (auto& ref : handlers) {
        Component* component = ref.Get();
        if (!component || !component->isActiveAndEnabled()) continue;
        // Each handler gets a new target, since it reads the previous picture while writing its
        // own.
        RenderTarget next(picture.width, picture.height);
        dynamic_cast<IRenderImageHandler*>(component)->OnRenderImage(picture, next);
        picture = std::move(next);
        reworked = true;
    }
    if (reworked) Graphics::Blit(picture, frame);
}

void Camera::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "depth", depth);
    SceneReader::Read(fields, "backgroundColor", backgroundColor);
    SceneReader::Read(fields, "orthographic", orthographic);
    SceneReader::Read(fields, "orthographicSize", orthographicSize);
    // A number too large for a float reads as infinite; the view would be all or nothing.
    if (!std::isfinite(depth) || !std::isfinite(orthographicSize)) {
        Log::Warning("Camera: \"" + (gameObject() ? gameObject()->Path() : name()) + "\" has a depth or orthographicSize out of range; 0 and 5 stand");
        // Each field is replaced on its own: an infinite depth with an orthographicSize of 3 ends
        // as 0 and 3.
        if (!std::isfinite(depth)) depth = 0;
        if (!std::isfinite(orthographicSize)) orthographicSize = 5;
    }
}

} // namespace engine
