/*
 * Keeps a queue of text tips as the children of one container and shows them one after another.
 * CreateTip puts each new tip in as the first child, so the last child is the oldest and the next
 * to be seen. CloseTip reveals that last child, and ClickTip removes it and calls CloseTip for the
 * one behind it. The overlay itself is found through Instance, which builds it from its resource
 * and remembers it until OnDestroy.
 */
#include "hub/sdk/EventTipManager.h"

#include "engine/anim/Tween.h"
#include "engine/anim/TweenSystem.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/Text.h"
#include "engine/ui/UIEvent.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

namespace hub {
namespace {

engine::ObjectRef<EventTipManager>& TheInstance() {
    static engine::ObjectRef<EventTipManager> instance;
    return instance;
}

// How long a tip takes to fade in when it becomes the visible one.
constexpr float kFadeSeconds = 0.25f;

// The characters (code points) of UTF-8 text: every byte but the continuation bytes starts one.
// A tip's width is set per character, and most characters of Chinese take three bytes.
size_t CharacterCount(std::string_view text) {
    // The mask keeps the top two bits, which are 10 in a continuation byte. The three bytes E4 BD
    // A0 give C0, 80 and 80, so they count as one character.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

HUBKIT_REGISTER_COMPONENT(EventTipManager, "EventTipManager");
HUBKIT_REGISTER_ACTION(EventTipManager, ClickTip);

// Returns the remembered overlay while it exists, otherwise builds one. The component may sit on
// the root of the template or on a child. A failed attempt remembers nothing, so the next call
// tries again.
EventTipManager* EventTipManager::Instance() {
    if (EventTipManager* existing = TheInstance().Get()) return existing;
    auto objectTemplate = engine::Resources::Load<engine::ObjectTemplate>(ResourcePath);
    if (!objectTemplate) return nullptr;
    engine::GameObject* overlay = engine::SceneReader::Instantiate(*objectTemplate);
    if (!overlay) return nullptr;
    engine::GameObject::DontDestroyOnLoad(overlay);
    EventTipManager* manager = overlay->GetComponent<EventTipManager>();
    if (!manager) manager = overlay->GetComponentInChildren<EventTipManager>(true);
    if (!manager) {
        engine::Log::Error("EventTipManager: the resource \"enentTip\" has no EventTipManager");
        // The object was already marked to survive scene changes, so without this each failed call
        // would leave one more behind.
        engine::GameObject::Destroy(overlay);
        return nullptr;
    }
    TheInstance() = engine::ObjectRef<EventTipManager>(manager);
    return manager;
}

void EventTipManager::OnDestroy() {
    // Only the remembered overlay clears the reference; the destruction of another copy must not
    // make Instance forget the live one.
    if (TheInstance().Get() == this) TheInstance().Reset();
}

void EventTipManager::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    if (fields.contains("tipTemplate")) tipTemplate = reader.Object(fields["tipTemplate"]);
    if (fields.contains("container")) container = reader.Object(fields["container"]);
    reader.Read(fields, "num", num);
}

void EventTipManager::RemapReferences(const engine::ReferenceMap& map) {
    engine::RemapRef(tipTemplate, map);
    engine::RemapRef(container, map);
}

void EventTipManager::CreateTip(const std::string& tip) {
    engine::GameObject* templateObject = tipTemplate.Get();
    engine::GameObject* parent = container.Get();
    if (!templateObject || !parent) {
        engine::Log::Warning("EventTipManager: the tip template or its container is missing; the tip is not shown");
        return;
    }
    engine::GameObject* made = engine::GameObject::Instantiate(*templateObject, parent);
    // The front of the child list is the back of the queue: CloseTip and ClickTip take the last
    // child as the oldest.
    made->SetAsFirstSibling();
    made->localPosition = engine::Vector3::zero();
    made->localScale = engine::Vector3::one();
    made->SetName(std::to_string(num));
    ++num;

    // One line per "(" piece: the size follows the longest line and the number of lines.
    size_t longest = 0, pieces = 0, start = 0;
    // Measures the pieces without their "(". For "level(id=3(n=12" the lengths are 5, 4 and 4, so
    // longest is 5 and pieces is 3, which makes the tip 80 wide and 135 high. An empty tip still
    // counts as one piece of length 0.
    for (;;) {
        const size_t open = tip.find('(', start);
        const size_t end = open == std::string::npos ? tip.size() : open;
        longest = std::max(longest, CharacterCount(std::string_view(tip).substr(start, end - start)));
        ++pieces;
        if (open == std::string::npos) break;
        start = open + 1;
    }
    if (auto* rect = made->GetComponent<engine::RectTransform>())
        rect->SetSizeDelta({16.0f * static_cast<float>(longest), 45.0f * static_cast<float>(pieces)});
    std::string shown;
    // The line break goes in front of each "(", which itself stays: "level(id=3" becomes "level"
    // and "(id=3" on two lines. That gives as many lines as pieces counted above.
    for (char c : tip) {
        if (c == '(') shown += '\n';
        shown += c;
    }
    if (engine::GameObject* info = made->FindChild("info"))
        if (auto* text = info->GetComponent<engine::Text>()) text->text = shown;

    // Only a tip that finds the queue empty is revealed at once. Any other waits until ClickTip
    // has removed those ahead of it.
    if (parent->childCount() == 1) CloseTip();
}

void EventTipManager::CloseTip() {
    engine::GameObject* parent = container.Get();
    if (!parent || parent->childCount() == 0) return;
    engine::GameObject* oldest = parent->GetChild(parent->childCount() - 1);
    oldest->SetActive(true);
    if (auto* group = oldest->GetComponent<engine::CanvasGroup>()) {
        // The alpha starts from 0 so that the fade covers the whole way to 1. The group is set as
        // the tween's target so that ClickTip can stop the fade by the group's id.
        group->alpha = 0;
        engine::Tweens::Fade(group, 1.0f, kFadeSeconds).SetTarget(group);
    }
}

void EventTipManager::ClickTip() {
    engine::GameObject* parent = container.Get();
    if (!parent || parent->childCount() == 0) return;
    engine::GameObject* oldest = parent->GetChild(parent->childCount() - 1);
    // A press can come during the fade-in; the tween is stopped first so that it does not go on
    // changing a group that is being destroyed.
    if (auto* group = oldest->GetComponent<engine::CanvasGroup>())
        engine::Engine::Instance().System<engine::TweenSystem>().Kill(group->instanceId());
    // Detaching takes the tip out of the child count at once, so CloseTip finds the next tip as
    // the last child, however late the destruction takes effect.
    oldest->SetParent(nullptr);
    engine::GameObject::Destroy(oldest);
    CloseTip();
}

} // namespace hub
