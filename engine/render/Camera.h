#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/render/Graphics.h"

#include <vector>

namespace engine {

// A component on a camera's object that reworks each picture the camera has rendered (a blur,
// a colour grade): it reads `source` and writes the whole of `destination`, which starts cleared
// and has the source's size. Called only while the component is active and enabled.
class IRenderImageHandler {
public:
    virtual ~IRenderImageHandler() = default;
    virtual void OnRenderImage(const RenderTarget& source, RenderTarget& destination) = 0;
};

// A view of the scene. Headless it draws nothing itself: a renderer renders its picture and
// hands it to Render, which runs the after-render image pass over it.
class Camera : public Component {
public:
    // Cameras with a higher depth render later, on top.
    float depth = 0;
    Color backgroundColor{0, 0, 0, 1};
    bool orthographic = true;
    // Half the height of the view in world units, for an orthographic camera.
    float orthographicSize = 5;

    // The active, enabled cameras, lowest depth first (equal depths in the order enabled).
    static std::vector<Camera*> AllCameras();

    // The after-render image pass: each image handler of the camera's object, in component order,
    // takes the picture so far and writes the next; the last one's picture replaces `frame`.
    // Without handlers `frame` stays as it is. A handler that destroys or disables another one
    // takes it out of the pass at once.
    void Render(RenderTarget& frame);

    void OnEnable() override;
    void OnDisable() override;
    // "depth", "backgroundColor", "orthographic", "orthographicSize".
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
