#pragma once

#include "engine/core/GameObject.h"
#include "engine/ui/RectTransform.h"

namespace hub {

// One-coordinate setters for placement: each replaces one component and keeps the others. A null
// node is left alone. Main thread only.
class TransformExtension {
public:
    // The world position.
    static void SetPosX(engine::GameObject* t, float newX);
    static void SetPosY(engine::GameObject* t, float newY);
    static void SetPosZ(engine::GameObject* t, float newZ);
    static void SetLocalPosX(engine::GameObject* t, float newX);
    static void SetLocalPosY(engine::GameObject* t, float newY);
    static void SetLocalPosZ(engine::GameObject* t, float newZ);
    static void SetAnchoredPosX(engine::RectTransform* t, float newX);
    static void SetAnchoredPosY(engine::RectTransform* t, float newY);
    // The size delta.
    static void SetWidth(engine::RectTransform* t, float newWidth);
    static void SetHeight(engine::RectTransform* t, float newHeight);
    static void SetLocalScaleX(engine::GameObject* t, float newX);
    static void SetLocalScaleY(engine::GameObject* t, float newY);
    static void SetLocalScaleZ(engine::GameObject* t, float newZ);
};

} // namespace hub
