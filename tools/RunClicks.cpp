/*
 * Works through a queue of button paths, pressing the front one once it is ready. On each frame
 * OnFrame looks the path up afresh and asks Pressable, which relies on CoveredBy to test what a
 * ray through the button's centre hits. Not being ready is no error: the path stays queued for a
 * later frame.
 */
#include "tools/RunClicks.h"

#include "engine/core/GameObject.h"
#include "engine/ui/Button.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/RectTransform.h"
#include "tools/RunLog.h"

namespace tools {
namespace {

bool IsUnder(const engine::GameObject* object, const engine::GameObject* ancestor) {
    for (; object; object = object->parent())
        if (object == ancestor) return true;
    return false;
}

} // namespace

bool RunClicks::Pressable(engine::GameObject* object, engine::EventSystem& input) {
    if (!object || !object->activeInHierarchy()) return false;
    auto* button = object->GetComponent<engine::Button>();
    if (!button || !button->isActiveAndEnabled() || !button->IsInteractable()) return false;
    return CoveredBy(object, input).empty();
}

std::string RunClicks::CoveredBy(engine::GameObject* object, engine::EventSystem& input) {
    auto* rect = object->GetComponent<engine::RectTransform>();
    if (!rect) return "it has no rectangle";
    engine::Rect area = rect->screenRect();
    auto hits = input.RaycastAll({area.x + area.width / 2, area.y + area.height / 2});
    if (hits.empty() || !hits.front().object()) return "nothing is hit at its centre";
    if (IsUnder(hits.front().object(), object)) return "";
    return "covered by " + hits.front().object()->Path();
}

engine::Status RunClicks::OnFrame(uint64_t frame) {
    // lastPressFrame_ starts at 0, so pressedOnce_ is needed to keep a first press on frame 0 from
    // being held back.
    if (pending_.empty() || (pressedOnce_ && frame == lastPressFrame_)) return {};
    auto* input = engine::EventSystem::current();
    if (!input) return {};
    // A copy, because pop_front destroys the queued string while the path is still needed for the
    // messages.
    const std::string path = pending_.front();
    engine::GameObject* object = engine::GameObject::Find(path);
    if (!Pressable(object, *input)) return {};
    pending_.pop_front();
    pressedOnce_ = true;
    lastPressFrame_ = frame;
    RunLog::Note("hubkit: clicking " + path);
    if (!input->Click(object)) return engine::Fail("--click " + path + ": the button did not take the press");
    return {};
}

} // namespace tools
