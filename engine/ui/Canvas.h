#pragma once

#include "engine/core/Component.h"
#include "engine/ui/RectTransform.h"

#include <vector>

namespace engine {

// The root of a UI tree, drawn over the screen. Its rectangle is the screen divided by its scale
// factor (taken from a CanvasScaler on the same object, 1 without one), with the pivot at the
// screen's centre; the nodes below are laid out in it. A canvas under another canvas is an
// ordinary node of its parent's tree.
class Canvas : public Component {
public:
    // Canvases with a higher order are drawn later, on top; equal orders follow scene order.
    int sortingOrder = 0;

    float scaleFactor() const;
    // The rectangle's size in canvas units.
    Vector2 size() const;
    bool isRootCanvas() const;
    // The root canvas this one belongs to (itself when it is one).
    Canvas* rootCanvas() const;
    UIFrame ScreenFrame() const;

    // The active, enabled root canvases of every loaded scene, in drawing order (bottom first).
    static std::vector<Canvas*> RootCanvases();

    // A root canvas settles the layout of its tree once a frame, so a change of screen size
    // reaches the localPosition of every node even when nothing reads the layout. It also keeps
    // its object at the screen's centre, scaled by its factor and unrotated, so world positions
    // below it are screen pixels.
    void OnEnable() override;
    void LateUpdate() override;

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
