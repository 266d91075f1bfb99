#pragma once

#include "engine/core/Component.h"

namespace engine {

class GameObject;

// The sizes a UI node asks of whatever lays it out, in canvas units; a value below 0 is not
// set. Only layout elements give a node sizes: without one (or with the value unset) the node's
// minimum and preferred size are 0.
class LayoutElement : public Component {
public:
    float minWidth = -1;
    float minHeight = -1;
    float preferredWidth = -1;
    float preferredHeight = -1;

    // "minWidth", "minHeight", "preferredWidth", "preferredHeight".
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

// A node's layout sizes from the enabled layout elements on its object: the largest value set,
// and a preferred size is never below the minimum.
class LayoutUtility {
public:
    static float GetMinWidth(const GameObject& object);
    static float GetMinHeight(const GameObject& object);
    static float GetPreferredWidth(const GameObject& object);
    static float GetPreferredHeight(const GameObject& object);
};

enum class FitMode { Unconstrained, MinSize, PreferredSize };

// Sizes its node (through the size delta, keeping the anchors) to its minimum or preferred size
// on each axis that is not Unconstrained. It fits when it becomes enabled, in every LateUpdate,
// and when Fit() is called, so a size asked for takes effect by the end of the frame.
class ContentSizeFitter : public Component {
public:
    FitMode horizontalFit = FitMode::Unconstrained;
    FitMode verticalFit = FitMode::Unconstrained;

    void Fit();

    void OnEnable() override { Fit(); }
    void LateUpdate() override { Fit(); }
    // "horizontalFit", "verticalFit": "Unconstrained", "MinSize", "PreferredSize".
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
