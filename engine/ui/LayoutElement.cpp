/*
 * Works out the sizes a node asks for and applies them. LayoutUtility takes the largest value
 * among the enabled layout elements of an object, and ContentSizeFitter turns that into a size
 * delta on the object's RectTransform. Sizes are computed anew on each call, so a changed element
 * shows at the next fit.
 */
#include "engine/ui/LayoutElement.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EnumField.h"
#include "engine/ui/RectTransform.h"

#include <algorithm>

namespace engine {

HUBKIT_REGISTER_COMPONENT(LayoutElement, "LayoutElement");
HUBKIT_REGISTER_COMPONENT(ContentSizeFitter, "ContentSizeFitter");

void LayoutElement::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "minWidth", minWidth);
    SceneReader::Read(fields, "minHeight", minHeight);
    SceneReader::Read(fields, "preferredWidth", preferredWidth);
    SceneReader::Read(fields, "preferredHeight", preferredHeight);
}

namespace {

float Largest(const GameObject& object, float LayoutElement::*field) {
    // Starting at 0 drops unset values without a test: -1 and 50 give 50, and -1 alone gives 0.
    float size = 0;
    for (LayoutElement* element : object.GetComponents<LayoutElement>())
        if (element->enabled()) size = std::max(size, element->*field);
    return size;
}

} // namespace

float LayoutUtility::GetMinWidth(const GameObject& object) { return Largest(object, &LayoutElement::minWidth); }
float LayoutUtility::GetMinHeight(const GameObject& object) { return Largest(object, &LayoutElement::minHeight); }
float LayoutUtility::GetPreferredWidth(const GameObject& object) {
    // A minimum of 100 with a preferred width of 40 gives 100.
    return std::max(GetMinWidth(object), Largest(object, &LayoutElement::preferredWidth));
}
float LayoutUtility::GetPreferredHeight(const GameObject& object) {
    return std::max(GetMinHeight(object), Largest(object, &LayoutElement::preferredHeight));
}

// Does nothing without a RectTransform or while disabled.
void ContentSizeFitter::Fit() {
    GameObject* object = gameObject();
    RectTransform* node = object ? object->GetComponent<RectTransform>() : nullptr;
    if (!node || !enabled()) return;
    // Called only for MinSize and PreferredSize, as Unconstrained axes are skipped below.
    auto wanted = [&](FitMode mode, bool horizontal) {
        if (mode == FitMode::MinSize)
            return horizontal ? LayoutUtility::GetMinWidth(*object) : LayoutUtility::GetMinHeight(*object);
        return horizontal ? LayoutUtility::GetPreferredWidth(*object) : LayoutUtility::GetPreferredHeight(*object);
    };
    Vector2 delta = node->sizeDelta();
    // The rectangle's size less the delta is the part that comes from the anchors. With a width of
    // 250 and a delta of 50 that part is 200, so a wanted width of 300 needs a delta of 100.
    Rect current = node->rect();
    // What the stretched anchors add to the size delta stays: only the delta changes.
    if (horizontalFit != FitMode::Unconstrained) delta.x = wanted(horizontalFit, true) - (current.width - delta.x);
    if (verticalFit != FitMode::Unconstrained) delta.y = wanted(verticalFit, false) - (current.height - delta.y);
    // This runs in every LateUpdate, so the node is written only when its delta really changes.
    if (!(delta == node->sizeDelta())) node->SetSizeDelta(delta);
}

void ContentSizeFitter::Deserialize(const nlohmann::json& fields, SceneReader&) {
    // One table serves both axes, so they accept the same names.
    const std::initializer_list<std::pair<const char*, FitMode>> modes = {
        {"Unconstrained", FitMode::Unconstrained}, {"MinSize", FitMode::MinSize}, {"PreferredSize", FitMode::PreferredSize}};
    ReadEnum(fields, "horizontalFit", horizontalFit, modes, "ContentSizeFitter");
    ReadEnum(fields, "verticalFit", verticalFit, modes, "ContentSizeFitter");
}

} // namespace engine
