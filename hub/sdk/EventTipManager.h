#pragma once

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"

#include <string>

namespace hub {

// The debug overlay that shows analytics events and logged errors as tips, one at a time,
// oldest first; a press on the visible tip removes it and shows the next. Made on first use from
// the built-in resource "enentTip" and kept across scene changes.
class EventTipManager : public engine::Component {
public:
    static constexpr const char* ResourcePath = "enentTip";

    // Set in the overlay's template: one tip (a child "info" with a Text, faded through a
    // CanvasGroup), and the object the waiting tips are queued under.
    engine::ObjectRef<engine::GameObject> tipTemplate;
    engine::ObjectRef<engine::GameObject> container;
    int num = 1;

    // The overlay, made from its resource on first use; null when the resource is missing.
    static EventTipManager* Instance();

    void CreateTip(const std::string& tip);
    // Bound to a press on the tip.
    void ClickTip();
    void CloseTip();

    void OnDestroy() override;
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
    void RemapReferences(const engine::ReferenceMap& map) override;
};

} // namespace hub
