// The loading page object ("[LoadingPage]", made from the template "LoadingPage"): opens the sub
// app that gEnterApp recorded, its bundle through the bundle manager and then its scene, the bar
// showing how far it got. It removes itself once the sub app's scene is asked for, since it
// survives scene changes.
#include "SamplePages.h"

#include "engine/anim/Tween.h"
#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"

#include <memory>

namespace sample {
namespace {

class SampleLoadingPage : public engine::Component {
public:
    engine::ObjectRef<engine::Image> fill;
    engine::ObjectRef<engine::Text> label;

    void Start() override { StartRoutine(Open()); }
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override {
        if (!fields.is_object()) return;
        if (fields.contains("fill")) fill = reader.Component<engine::Image>(fields["fill"]);
        if (fields.contains("label")) label = reader.Component<engine::Text>(fields["label"]);
    }

private:
    engine::Routine Open();
    void Say(const std::string& text) {
        if (auto* l = label.Get()) l->text = text;
    }
    void FillTo(float value, float seconds) {
        if (auto* f = fill.Get()) {
            engine::Tweens::Kill(f);
            engine::Tweens::FillAmount(f, value, seconds);
        }
    }
};

HUBKIT_REGISTER_COMPONENT(SampleLoadingPage, "SampleLoadingPage");

struct BundleWait {
    bool ended = false;
    bool loaded = false;
};

engine::Routine SampleLoadingPage::Open() {
    auto& store = hub::SQLite::Instance();
    const std::string app = store.GetValue("mainapp", "nextApp", "").value_or("");
    const std::string bundle = store.GetValue("mainapp", "nextAppBundleName", "").value_or("");
    const std::string scene = store.GetValue("mainapp", "nextAppSceneName", "").value_or("");
    const int32_t version = store.GetValue("mainapp", "nextAppVersion", -1);
    engine::Log::Info("SampleLoadingPage: opening " + app + " " + std::to_string(version) + ": " + bundle + ", scene " + scene);
    if (auto* f = fill.Get()) f->SetFillAmount(0);
    Say("Loading " + app + "...");

    // The bar moves while the bundle and its dependencies load, and fills once they are in.
    FillTo(0.8f, 0.6f);
    auto wait = std::make_shared<BundleWait>();
    hub::AssetBundleManager::Instance()->LoadAsset(
        bundle,
        [wait](std::shared_ptr<engine::AssetBundle> loaded) {
            wait->ended = true;
            wait->loaded = loaded != nullptr;
        },
        [wait] { wait->ended = true; });
    auto ended = [wait] { return wait->ended; };
    co_await engine::WaitUntil(ended);

    if (!wait->loaded) {
        engine::Log::Error("SampleLoadingPage: the bundle " + bundle + " of " + app + " did not load");
        Say("Could not open " + app);
        co_await engine::WaitForSeconds(2.0);
        OpenMainPage();
        engine::GameObject::Destroy(gameObject());
        co_return;
    }
    FillTo(1.0f, 0.2f);
    co_await engine::WaitForSeconds(0.25);
    engine::SceneManager::LoadScene(scene);
    engine::GameObject::Destroy(gameObject());
}

} // namespace
} // namespace sample
