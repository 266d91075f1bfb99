/*
 * Runs a looping icon display over the list of promoted apps held by SDKManager. Start looks up
 * the child images and hides them, then Show starts the ChangeIcons routine, which picks the next
 * app with a sprite and awaits ShowIcon to animate it in. m_iconIndex ties the parts together: the
 * cycle advances it, ShowIcon draws the app it names, and OnIconPressed opens that app's store
 * page. timerStep holds the one running cycle, which is stopped before another is started.
 */
#include "hub/sdk/MoreGameButton.h"

#include "engine/anim/ParticleSystem.h"
#include "engine/anim/Tween.h"
#include "engine/assets/Material.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/platform/MessageChannel.h"
#include "engine/platform/StoredSettings.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Button.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"
#include "hub/platform/InterfaceManager.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/sdk/SDKManager.h"

#include <nlohmann/json.hpp>

namespace hub {
namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, because an empty string matches at every position and
// the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// White with alpha 0: invisible, yet a fade only has to change the alpha to show the image in its
// own colours.
const engine::Color kClear{1, 1, 1, 0};

} // namespace

HUBKIT_REGISTER_COMPONENT(MoreGameButton, "MoreGameButton");
HUBKIT_REGISTER_MESSAGE(MoreGameButton, OnMoreGameDownloadImagesFinished);
HUBKIT_REGISTER_MESSAGE(MoreGameButton, OnMoreGameDidAppear);
HUBKIT_REGISTER_MESSAGE(MoreGameButton, OnMoreGameDidDisappear);

engine::GameObject* MoreGameButton::ShowMoreGameBtn() {
    auto buttonTemplate = engine::Resources::Load<engine::ObjectTemplate>(TemplateName);
    if (!buttonTemplate) {
        engine::Log::Error(">>>>>>the resource \"[MoreGameButton]\" is missing");
        return nullptr;
    }
    engine::GameObject* made = engine::SceneReader::Instantiate(*buttonTemplate);
    if (!made) return nullptr;
    made->localPosition = engine::Vector3::zero();
    made->localScale = engine::Vector3::one();
    return made;
}

// The campaign is the icon name up to its first dot, with "moregame" shortened to "mg":
// "moregame_chess.png" gives "mg_chess". A name without a dot is used whole. The "=" and "&"
// inside the referrer are written as %3D and %26, so that they stay part of that one parameter.
std::string MoreGameButton::MarketLink(const std::string& storeId, const std::string& iconName) {
    const std::string campaign = ReplaceAll(iconName.substr(0, iconName.find('.')), "moregame", "mg");
    return "market://details?id=" + storeId + "&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame%26utm_campaign%3D" +
           campaign;
}

void MoreGameButton::Awake() {
    gameObject()->SetName("[MoreGameButton]");
    particle = engine::ObjectRef<engine::GameObject>(gameObject()->FindChild("particle"));
}

void MoreGameButton::Start() {
    engine::Log::Info(">>>>>>Start");
    auto imageOf = [this](const char* name) {
        engine::GameObject* child = gameObject()->FindChild(name);
        return child ? child->GetComponent<engine::Image>() : nullptr;
    };
    m_bgImage = imageOf("BgImage");
    m_frontImage = imageOf("FrontImage");
    if (auto* bg = m_bgImage.Get()) {
        bg->material = material;
        bg->color = kClear;
    }
    if (auto* front = m_frontImage.Get()) front->color = kClear;
    if (engine::GameObject* icon = gameObject()->FindChild("IconButton")) {
        m_childImage = icon->GetComponent<engine::Image>();
        if (auto* button = icon->GetComponent<engine::Button>()) {
            // The listener holds an object reference instead of a bare pointer, so a press after
            // this component is gone does nothing.
            auto self = engine::ObjectRef<MoreGameButton>(this);
            pressListener_ = button->onClick.AddListener([self] {
                if (auto* me = self.Get()) me->OnIconPressed();
            });
            // Presses stay off until ShowIcon has put the first icon in place.
            button->interactable = false;
        }
        if (auto* image = m_childImage.Get()) image->material = material;
        icon->localScale = engine::Vector3::one();
        icon->localPosition = engine::Vector3::zero();
        if (auto* node = icon->GetComponent<engine::RectTransform>()) node->SetAnchoredPosition({0, 0});
    }
    started_ = true;
    Show();
}

// An enable before Start is ignored, because the child images are not looked up yet; Start calls
// Show itself. Later enables restart the cycle that OnDisable stopped.
void MoreGameButton::OnEnable() {
    if (started_) Show();
}

void MoreGameButton::OnDisable() {
    StopCycle();
    // With no current app, OnIconPressed ignores presses; Show sets the index again from the
    // stored setting.
    m_iconIndex = -1;
}

// The routines use this object again after each wait, so none may outlive it.
void MoreGameButton::OnDestroy() { StopAllRoutines(); }

void MoreGameButton::StopCycle() {
    if (timerStep) StopRoutine(timerStep);
    timerStep = {};
}

void MoreGameButton::Show() {
    // Show is called from several places, and two cycles at once would both advance m_iconIndex.
    StopCycle();
    // Anything below -1 (a damaged setting) starts from the first app, as -1 does.
    m_iconIndex = std::max(-1, engine::StoredSettings::GetInt("moregameicon", -1));
    ads_id = ReplaceAll(SDKManager::Instance()->ravo_ads_id, "Vitial", "Moregame");
    AnalyticsManager::SendEvent("moregame_show", EventParams{{"ads_id", ads_id}});
    timerStep = StartRoutine(ChangeIcons());
}

engine::Routine MoreGameButton::ChangeIcons(bool pauseFirst) {
    if (pauseFirst) co_await engine::WaitForSeconds(5.0);
    for (;;) {
        // The list is fetched anew in each round and not used across a wait, since it can change
        // meanwhile. While it is empty the search below is skipped, which also avoids a modulo by
        // zero, and the routine looks again after the pause.
        const auto& list = SDKManager::Instance()->moregameList;
        const int n = static_cast<int>(list.size());
        bool found = false;
        // Looks at each app at most once, beginning behind the current one and wrapping round.
        // With 3 apps and index 2 the order is 0, 1, 2, so a single app with a sprite is found
        // again on the last try.
        for (int tries = 0; tries < n; ++tries) {
            m_iconIndex = (m_iconIndex + 1) % n;
            if (list[static_cast<size_t>(m_iconIndex)].sprite) {
                found = true;
                break;
            }
            engine::StoredSettings::SetInt("moregameicon", m_iconIndex);
        }
        if (found) co_await ShowIcon();
        co_await engine::WaitForSeconds(5.0);
    }
}

engine::Task<void> MoreGameButton::ShowIcon() {
    co_await engine::WaitForSeconds(0.1);
    engine::GameObject* self = gameObject();
    // The full turn ends in the orientation it began with. It runs together with the fade-out of
    // the old icon, and the wait of the same 0.3 seconds below puts the change of sprite at the
    // end of both.
    engine::Tweens::LocalRotate(self, self->localEulerAngles + engine::Vector3{0, 0, 360}, 0.3f, engine::RotateMode::Literal)
        .SetUpdate(engine::UpdateMode::Unscaled);
    if (auto* icon = m_childImage.Get()) engine::Tweens::Fade(icon, 0, 0.3f).SetUpdate(engine::UpdateMode::Unscaled);
    co_await engine::WaitForSeconds(0.3);
    if (auto* burst = particle.Get())
        for (auto* effect : burst->GetComponentsInChildren<engine::ParticleSystem>(true)) effect->Play();
    // Both images have been transparent since Start and appear with the first icon; in later
    // rounds this changes nothing.
    if (auto* bg = m_bgImage.Get()) bg->color = engine::Color::white();
    if (auto* front = m_frontImage.Get()) front->color = engine::Color::white();
    // Read again after the waits: the list may have become shorter since ChangeIcons chose the
    // index, so the index is checked before use.
    const auto& list = SDKManager::Instance()->moregameList;
    if (auto* icon = m_childImage.Get(); icon && m_iconIndex >= 0 && static_cast<size_t>(m_iconIndex) < list.size()) {
        icon->sprite = list[static_cast<size_t>(m_iconIndex)].sprite;
        icon->color = kClear;
        engine::Tweens::Fade(icon, 1, 0.3f).SetUpdate(engine::UpdateMode::Unscaled);
        if (auto* button = icon->gameObject()->GetComponent<engine::Button>()) button->interactable = true;
    }
}

void MoreGameButton::OnIconPressed() {
    const auto& list = SDKManager::Instance()->moregameList;
    // A press before any icon showed, or after the list shrank, names no app.
    if (m_iconIndex < 0 || static_cast<size_t>(m_iconIndex) >= list.size()) return;
    const MoregameStruct& app = list[static_cast<size_t>(m_iconIndex)];
    AnalyticsManager::SendEvent("moregame_clicked",
                                EventParams{{"icon", app.icon_name}, {"store_id", app.store_id}, {"ads_id", ads_id}});
    InterfaceManager::openApplicationMarket(MarketLink(app.store_id, app.icon_name));
    // The cycle restarts with the pause first, so the pressed icon stays for another 5 seconds.
    // Going through Show instead would reload the index from the settings and send a second
    // "moregame_show" event.
    StopCycle();
    timerStep = StartRoutine(ChangeIcons(true));
}

void MoreGameButton::OnMoreGameDownloadImagesFinished(const std::string&) {
    engine::Log::Info(">>>>>>OnMoreGameDownloadImagesFinished");
    // Restarts the cycle so that newly available icons are considered at once. This also sends
    // another "moregame_show" event.
    Show();
}

void MoreGameButton::OnMoreGameDidAppear(const std::string&) {
    engine::Log::Info(">>>>>>OnMoreGameDidAppear");
    OnMoreGameAppear.Invoke();
}

void MoreGameButton::OnMoreGameDidDisappear(const std::string&) {
    engine::Log::Info(">>>>>>OnMoreGameDidDisappear");
    OnMoreGameDisappear.Invoke();
}

// A key that is absent leaves its member unchanged, and a value that is not an object is ignored
// as a whole.
void MoreGameButton::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    if (auto it = fields.find("material"); it != fields.end()) material = engine::Graphic::ReadMaterial(*it, reader);
    if (fields.contains("OnMoreGameAppear")) OnMoreGameAppear.Deserialize(fields["OnMoreGameAppear"], reader);
    if (fields.contains("OnMoreGameDisappear")) OnMoreGameDisappear.Deserialize(fields["OnMoreGameDisappear"], reader);
    if (fields.contains("OnMoreGameButtonClicked"))
        OnMoreGameButtonClicked.Deserialize(fields["OnMoreGameButtonClicked"], reader);
    if (fields.contains("OnMoreGameButtonClickedWithIndex"))
        OnMoreGameButtonClickedWithIndex.Deserialize(fields["OnMoreGameButtonClickedWithIndex"], reader);
}

// Covers the object references and the events. A new member of either sort needs a line here, and
// one in Deserialize if the template sets it. The material is a shared pointer and not an object
// reference, so it is not listed.
void MoreGameButton::RemapReferences(const engine::ReferenceMap& map) {
    engine::RemapRef(m_bgImage, map);
    engine::RemapRef(m_frontImage, map);
    engine::RemapRef(m_childImage, map);
    engine::RemapRef(particle, map);
    OnMoreGameAppear.RemapReferences(map);
    OnMoreGameDisappear.RemapReferences(map);
    OnMoreGameButtonClicked.RemapReferences(map);
    OnMoreGameButtonClickedWithIndex.RemapReferences(map);
}

} // namespace hub
