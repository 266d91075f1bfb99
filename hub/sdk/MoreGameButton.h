#pragma once

#include "engine/core/Component.h"
#include "engine/routine/Routine.h"
#include "engine/ui/UIEvent.h"
#include "hub/ui/IntEvent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace engine {
class Image;
class Material;
} // namespace engine

namespace hub {

// A small animated button promoting the maker's other apps: every 5 seconds it turns to the icon
// of the next promoted app that has one on the device, with a spin, a fade and a particle burst;
// a press opens that app's store page with a campaign referrer. Made from the resource template
// "[MoreGameButton]" by ShowMoreGameBtn; the caller places it.
class MoreGameButton : public engine::Component {
public:
    static constexpr const char* TemplateName = "[MoreGameButton]";

    // Set by the template.
    std::shared_ptr<engine::Material> material;
    engine::UIEvent<> OnMoreGameAppear, OnMoreGameDisappear;
    engine::UIEvent<> OnMoreGameButtonClicked;
    IntEvent OnMoreGameButtonClickedWithIndex;

    engine::ObjectRef<engine::Image> m_bgImage, m_frontImage, m_childImage;
    engine::ObjectRef<engine::GameObject> particle;
    std::string ads_id;
    int32_t m_iconIndex = -1;
    engine::RoutineHandle timerStep;
    static inline bool show = true;

    // A new button at local position zero and scale one, at the root of the active scene; null
    // when the template is missing.
    static engine::GameObject* ShowMoreGameBtn();

    // (Re)starts the icon cycle from the stored icon index.
    void Show();
    // The cycle; after a press it begins with the 5-second pause.
    engine::Routine ChangeIcons(bool pauseFirst = false);
    void OnIconPressed();

    // Messages from the native side; the argument is not used.
    void OnMoreGameDownloadImagesFinished(const std::string& message);
    void OnMoreGameDidAppear(const std::string& message);
    void OnMoreGameDidDisappear(const std::string& message);

    // "market://details?id=<store id>&referrer=..." with the campaign taken from the icon name.
    static std::string MarketLink(const std::string& storeId, const std::string& iconName);

    void Awake() override;
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
    void RemapReferences(const engine::ReferenceMap& map) override;

private:
    void StopCycle();
    engine::Task<void> ShowIcon();

    bool started_ = false;
    uint64_t pressListener_ = 0;
};

} // namespace hub
