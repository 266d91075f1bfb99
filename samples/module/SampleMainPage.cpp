// The main page ("MainApp_MainPage"): the sub apps of the catalogue that ships with the app, as an
// endless recycling list ("MainPage/Apps"), one card per entry with the entry's button. A sub app
// on the device is brought up to date and entered; one that is not is installed from the content
// server first, its progress on its button. While the updater works for one app, every button
// waits.
#include "SampleAds.h"
#include "SamplePages.h"

#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "hub/device/ExtraToolManager.h"
#include "hub/sdk/MoreGameButton.h"
#include "hub/device/ExtraToolManager.h"
#include "hub/ui/DynamicUnlimitedList.h"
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
        std::string state;    // what its button reads
        std::string problem;  // shown in place of the next step until the next press
    };
    // A card of the list. The list recycles the cards as they scroll, so a card knows only which
    // entry it shows now; its button is named after that entry's id.
    struct Card {
        engine::ObjectRef<engine::RectTransform> node;
        engine::ObjectRef<engine::Button> button;
        engine::ObjectRef<engine::Text> name;
        engine::ObjectRef<engine::Text> label;
        engine::ObjectRef<engine::GameObject> icons;  // one child per catalogue id, and "other"
        size_t app = 0;
    };

    void OnAppClicked(size_t index);
    void Install(size_t index);
    void UpdateThenEnter(size_t index);
    void Enter(size_t index);
    void EndWork();
    void Show(size_t index, const std::string& state);
    void Refresh();
    // The list's refill: `node` now shows entry `index`.
    void Fill(int32_t index, engine::RectTransform* node);
    Card* CardOf(const engine::RectTransform* node);
    void Draw(Card& card);
    void PlaceMoreGamesButton();
    hub::AppUpdateAndDownloader* Updater() const { return hub::AppUpdateAndDownloader::Instance(); }
    // Callbacks of the updater reach the page only while it exists: it outlives the scene.
    template <class Fn>
    auto Guarded(Fn fn) {
        return [ref = engine::ObjectRef<SampleMainPage>(this), fn](auto&&... args) {
            if (auto* page = ref.Get()) fn(*page, std::forward<decltype(args)>(args)...);
        };
    }

    std::vector<App> apps_;
    std::vector<Card> cards_;
    bool working_ = false;
};

HUBKIT_REGISTER_COMPONENT(SampleMainPage, "SampleMainPage");

void SampleMainPage::Start() {
    for (auto& entry : ReadCatalogue(engine::Application::persistentDataPath() + "/" + kCatalogue))
        apps_.push_back({std::move(entry), {}, {}});
    Refresh();
    ShowMainPageAds(*this, [this] { return working_; });
    PlaceMoreGamesButton();
    engine::GameObject* holder = gameObject()->FindChild("Apps");
    auto* list = holder ? holder->GetComponent<hub::DynamicUnlimitedList>() : nullptr;
    if (!list) {
        engine::Log::Error("SampleMainPage: the page has no list at Apps");
        return;
    }
    if (apps_.empty()) return;
    // Cards snap to whole cells after a drag, so a card always rests in the top slot.
    list->StartInit(static_cast<int32_t>(apps_.size()), true,
                    hub::ListItemHook(this, [this](int32_t index, engine::RectTransform* node) { Fill(index, node); }));
}

void SampleMainPage::Fill(int32_t index, engine::RectTransform* node) {
    if (!node || index < 0 || static_cast<size_t>(index) >= apps_.size()) return;
    Card* card = CardOf(node);
    if (!card) {
        // A card seen for the first time: its button asks the page for whichever entry the card
        // shows when it is pressed.
        Card made;
        made.node = node;
        made.button = node->gameObject()->GetComponentInChildren<engine::Button>(true);
        if (engine::GameObject* name = node->gameObject()->FindChild("Name"))
            made.name = name->GetComponent<engine::Text>();
        made.icons = node->gameObject()->FindChild("Icon");
        if (auto* button = made.button.Get()) {
            made.label = button->gameObject()->GetComponentInChildren<engine::Text>(true);
            button->onClick.AddListener(Guarded([ref = made.node](SampleMainPage& page) {
                if (Card* pressed = page.CardOf(ref.Get())) page.OnAppClicked(pressed->app);
            }));
        }
        cards_.push_back(made);
        card = &cards_.back();
    }
    card->app = static_cast<size_t>(index);
    Draw(*card);
}

SampleMainPage::Card* SampleMainPage::CardOf(const engine::RectTransform* node) {
    if (!node) return nullptr;
    for (Card& card : cards_)
        if (card.node.Get() == node) return &card;
    return nullptr;
}

void SampleMainPage::Draw(Card& card) {
    const App& app = apps_[card.app];
    if (auto* button = card.button.Get()) {
        button->gameObject()->SetName(app.entry.id);
        button->interactable = !working_;
    }
    if (auto* name = card.name.Get()) name->text = app.entry.name;
    if (auto* label = card.label.Get()) label->text = app.state;
    if (auto* icons = card.icons.Get()) {
        const bool known = icons->FindChild(app.entry.id) != nullptr;
        for (auto& icon : icons->children()) icon->SetActive(icon->name() == (known ? app.entry.id : "other"));
    }
}

// The button made from its resource template lands at the root of the scene; it belongs in the
// page's top right corner, beside the title, where it never covers a card.
void SampleMainPage::PlaceMoreGamesButton() {
    engine::GameObject* button = hub::MoreGameButton::ShowMoreGameBtn();
    if (!button) return;
    button->SetParent(gameObject());
    if (auto* node = button->GetComponent<engine::RectTransform>()) {
        node->SetAnchors({1, 1}, {1, 1});
        node->SetAnchoredPosition({-170, -150});
    }
}

void SampleMainPage::OnDestroy() {
    // Nothing may call into a page that is gone; an install under way goes on without it.
    if (working_) Updater()->ClearCallbacks();
}

void SampleMainPage::OnAppClicked(size_t index) {
    NoteMainPageActivity();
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

// Every card that shows the entry reads the same.
void SampleMainPage::Show(size_t index, const std::string& state) {
    App& app = apps_[index];
    if (app.state == state) return;
    app.state = state;
    engine::Log::Debug("SampleMainPage: button " + app.entry.id + " reads \"" + state + "\"");
    for (Card& card : cards_)
        if (card.app == index) Draw(card);
}

// Every button as the updater's state and the device say: pressable unless something is under
// way, labelled with what a press does.
void SampleMainPage::Refresh() {
    for (size_t i = 0; i < apps_.size() && !working_; ++i) {
        if (!apps_[i].problem.empty())
            Show(i, apps_[i].problem);
        else
            Show(i, Updater()->IsAppIsInstalled(apps_[i].entry.id) ? "Play" : "Install");
    }
    for (Card& card : cards_) Draw(card);
}

} // namespace
} // namespace sample
