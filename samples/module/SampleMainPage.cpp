// The main page ("MainApp_MainPage"): one button per sub app of the catalogue that ships with the
// app. A sub app on the device is brought up to date and entered; one that is not is installed
// from the content server first, its progress on its button. While the updater works for one
// app, every button waits.
#include "SampleAds.h"
#include "SamplePages.h"

#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/platform/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "hub/platform/ExtraToolManager.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/util/Util.h"

#include <cmath>

namespace sample {
namespace {

constexpr const char* kCatalogue = "mainappraw/catalogue.csv";

class SampleMainPage : public engine::Component {
public:
    void Start() override;
    void OnDestroy() override;

private:
    struct App {
        CatalogueEntry entry;
        engine::ObjectRef<engine::Button> button;
        engine::ObjectRef<engine::Text> label;
        std::string problem;  // shown in place of the next step until the next press
    };

    void OnAppClicked(size_t index);
    void Install(size_t index);
    void UpdateThenEnter(size_t index);
    void Enter(size_t index);
    void EndWork();
    void Show(size_t index, const std::string& state);
    void Refresh();
    hub::AppUpdateAndDownloader* Updater() const { return hub::AppUpdateAndDownloader::Instance(); }
    // Callbacks of the updater reach the page only while it exists: it outlives the scene.
    template <class Fn>
    auto Guarded(Fn fn) {
        return [ref = engine::ObjectRef<SampleMainPage>(this), fn](auto&&... args) {
            if (auto* page = ref.Get()) fn(*page, std::forward<decltype(args)>(args)...);
        };
    }

    std::vector<App> apps_;
    bool working_ = false;
};

HUBKIT_REGISTER_COMPONENT(SampleMainPage, "SampleMainPage");

void SampleMainPage::Start() {
    auto* holder = gameObject()->FindChild("Apps");
    if (!holder) holder = gameObject();
    auto entries = ReadCatalogue(engine::Application::persistentDataPath() + "/" + kCatalogue);
    for (size_t i = 0; i < entries.size(); ++i) {
        float y = 60.0f - 150.0f * static_cast<float>(i);
        auto made = MakeButton(holder, entries[i].id, {720, 120}, {0, y}, {0.25f, 0.6f, 0.9f, 1}, entries[i].name);
        made.button->onClick.AddListener(Guarded([i](SampleMainPage& page) { page.OnAppClicked(i); }));
        apps_.push_back({entries[i], made.button, made.label, {}});
    }
    Refresh();
    ShowMainPageAds(*this);
}

void SampleMainPage::OnDestroy() {
    // Nothing may call into a page that is gone; an install under way goes on without it.
    if (working_) Updater()->ClearCallbacks();
}

void SampleMainPage::OnAppClicked(size_t index) {
    if (working_ || index >= apps_.size()) return;
    if (Updater()->IsAppIsInstalled(apps_[index].entry.id))
        UpdateThenEnter(index);
    else
        Install(index);
}

void SampleMainPage::Install(size_t index) {
    working_ = true;
    apps_[index].problem.clear();
    Refresh();
    Show(index, "Installing 0%");
    auto* updater = Updater();
    updater->ClearCallbacks();
    updater->OnProgress = Guarded([index](SampleMainPage& page, float p) {
        page.Show(index, "Installing " + std::to_string(static_cast<int>(std::floor(p * 100.0f))) + "%");
    });
    updater->OnComplete = Guarded([index](SampleMainPage& page, const std::string&) {
        engine::Log::Info("SampleMainPage: installed " + page.apps_[index].entry.id);
        page.EndWork();
    });
    updater->OnFail = Guarded([index](SampleMainPage& page, const std::string& reason) {
        engine::Log::Error("SampleMainPage: the install of " + page.apps_[index].entry.id + " failed: " + reason);
        page.apps_[index].problem = "Install failed, tap to retry";
        page.EndWork();
    });
    updater->DownloadSonApp(apps_[index].entry.id, -1);
}

// An installed app is checked against the server first; offline, or when the check fails, the
// copy on the device is entered as it is.
void SampleMainPage::UpdateThenEnter(size_t index) {
    if (!hub::ExtraToolManager::netAvailable()) {
        Enter(index);
        return;
    }
    working_ = true;
    Refresh();
    Show(index, "Checking for updates");
    auto* updater = Updater();
    updater->ClearCallbacks();
    auto enter = Guarded([index](SampleMainPage& page) {
        page.Updater()->ClearCallbacks();
        page.working_ = false;
        page.Enter(index);
    });
    updater->OnProgress = Guarded([index](SampleMainPage& page, float p) {
        page.Show(index, "Updating " + std::to_string(static_cast<int>(std::floor(p * 100.0f))) + "%");
    });
    updater->OnNoUpdate = enter;
    updater->OnComplete = [enter](const std::string&) { enter(); };
    updater->OnFail = [enter](const std::string& reason) {
        engine::Log::Warning("SampleMainPage: the update check failed (" + reason + "); entering the installed copy");
        enter();
    };
    updater->UpdateGame(apps_[index].entry.id, -1);
}

void SampleMainPage::Enter(size_t index) {
    const CatalogueEntry& entry = apps_[index].entry;
    if (auto entered = hub::Util::gEnterApp(entry.id, entry.bundle, entry.scene, entry.version); !entered) {
        apps_[index].problem = "Cannot be opened";
        Refresh();
    }
}

void SampleMainPage::EndWork() {
    Updater()->ClearCallbacks();
    working_ = false;
    Refresh();
}

void SampleMainPage::Show(size_t index, const std::string& state) {
    auto* label = apps_[index].label.Get();
    if (!label) return;
    std::string text = apps_[index].entry.name + ": " + state;
    if (label->text == text) return;
    label->text = text;
    engine::Log::Debug("SampleMainPage: button " + apps_[index].entry.id + " reads \"" + text + "\"");
}

// Every button as the updater's state and the device say: pressable unless something is under
// way, labelled with what a press does.
void SampleMainPage::Refresh() {
    for (size_t i = 0; i < apps_.size(); ++i) {
        if (auto* button = apps_[i].button.Get()) button->interactable = !working_;
        if (working_) continue;
        if (!apps_[i].problem.empty())
            Show(i, apps_[i].problem);
        else
            Show(i, Updater()->IsAppIsInstalled(apps_[i].entry.id) ? "Play" : "Install");
    }
}

} // namespace
} // namespace sample
