// The sample sub apps' game: tap the target to score. The score is kept in the key/value store
// under "<app>_score", so it survives a restart; the back button returns to the main page. The
// target darkens under the finger while it is pressed, through a pointer listener on it.
#include "SamplePages.h"

#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "engine/ui/UIEvent.h"
#include "hub/core/SQLite.h"
#include "hub/ui/IPointerListener.h"
#include "hub/util/Util.h"

#include <nlohmann/json.hpp>

namespace sample {
namespace {

constexpr float kPressedShade = 0.75f;

class SampleTapGame : public engine::Component {
public:
    std::string app;
    engine::ObjectRef<engine::Text> scoreLabel;
    engine::ObjectRef<engine::GameObject> target;

    void Start() override;
    void OnClickTarget();
    void OnClickBack() { OpenMainPage(); }
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override {
        if (!fields.is_object()) return;
        engine::SceneReader::Read(fields, "app", app);
        if (fields.contains("scoreLabel")) scoreLabel = reader.Component<engine::Text>(fields["scoreLabel"]);
        if (fields.contains("target")) target = reader.Object(fields["target"]);
    }

private:
    std::string Key() const { return app + "_score"; }
    void Show() {
        int32_t score = hub::SQLite::Instance().GetValue("mainapp", Key(), 0);
        if (auto* l = scoreLabel.Get()) l->text = "Score: " + std::to_string(score);
    }
};

HUBKIT_REGISTER_COMPONENT(SampleTapGame, "SampleTapGame");
HUBKIT_REGISTER_ACTION(SampleTapGame, OnClickTarget);
HUBKIT_REGISTER_ACTION(SampleTapGame, OnClickBack);

void SampleTapGame::Start() {
    Show();
    // Pressed, the target darkens; let go or left, it has its colour again. A tint rather than a
    // smaller target, so a release near its edge still lands on it. The listener's callbacks
    // live as long as the target, which lives no longer than this game.
    engine::GameObject* object = target.Get();
    auto* image = object ? object->GetComponent<engine::Image>() : nullptr;
    auto* listener = hub::IPointerListener::Get(object);
    if (!image || !listener) return;
    const engine::Color normal = image->color;
    const engine::Color pressed{normal.r * kPressedShade, normal.g * kPressedShade, normal.b * kPressedShade, normal.a};
    auto paint = [](engine::Color color) {
        return [color](engine::GameObject* go, engine::PointerEventData&) {
            if (auto* shown = go->GetComponent<engine::Image>()) shown->color = color;
        };
    };
    listener->OnDown.Add(paint(pressed));
    listener->OnUp.Add(paint(normal));
    listener->OnExit.Add(paint(normal));
}

void SampleTapGame::OnClickTarget() {
    auto& store = hub::SQLite::Instance();
    int32_t score = store.GetValue("mainapp", Key(), 0) + 1;
    store.SetValue("mainapp", Key(), score);
    engine::Log::Info("SampleTapGame: " + app + " score " + std::to_string(score));
    hub::Util::PlaySoundName("coin");
    // The target jumps somewhere else on the field for the next tap.
    if (auto* object = target.Get())
        if (auto* rect = object->GetComponent<engine::RectTransform>())
            rect->SetAnchoredPosition({static_cast<float>(hub::Util::RandomInt(-600, 600)),
                                       static_cast<float>(hub::Util::RandomInt(-250, 250))});
    Show();
}

} // namespace
} // namespace sample
