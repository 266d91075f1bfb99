/*
 * Builds the tweens that animate engine objects and hands them to the TweenSystem, which runs
 * them. A helper for an object turns a null pointer away, then pairs a read of one property with a
 * write to it under the object's instance id, and Kill and IsTweening later find the tween by that
 * same id. LocalRotate and DelayedCall fill in a Tween::Value themselves and pass it to Start,
 * which reads the start value, makes the tween and registers it.
 */
#include "engine/anim/Tween.h"
#include "engine/anim/TweenSystem.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"

#include <algorithm>

namespace engine {
namespace {

// True means the caller must return an empty handle at once. The test has to come before anything
// else in a helper, because the arguments of the tween already call instanceId() on the object.
bool Refuse(const void* object, const char* helper) {
    if (object) return false;
    Log::Warning(std::string("Tweens.") + helper + ": no object to animate");
    return true;
}

} // namespace

TweenHandle Tweens::Start(ObjectId target, float duration, Tween::Value value) {
    // The start value is read as the tween is made; the tween first advances next frame.
    if (value.capture) value.capture();
    // The capture has to run before this move empties `value`. What LocalRotate captures lives
    // behind a shared pointer, so it stays visible to the moved functions.
    auto tween = std::make_shared<Tween>(target, duration, std::move(value));
    Engine::Instance().System<TweenSystem>().Add(tween);
    return TweenHandle(tween);
}

// Target 0 stands for no object, and the TweenSystem ignores id 0 in Kill and IsTweening. Such a
// tween is stopped through its handle or by KillAll, and whatever the getter and setter refer to
// must stay valid while it runs.
TweenHandle Tweens::To(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                       float duration) {
    return Make<float>(0, std::move(getter), std::move(setter), endValue, duration);
}
TweenHandle Tweens::To(std::function<Vector2()> getter, std::function<void(Vector2)> setter, Vector2 endValue,
                       float duration) {
    return Make<Vector2>(0, std::move(getter), std::move(setter), endValue, duration);
}
TweenHandle Tweens::To(std::function<Vector3()> getter, std::function<void(Vector3)> setter, Vector3 endValue,
                       float duration) {
    return Make<Vector3>(0, std::move(getter), std::move(setter), endValue, duration);
}
// The type is written engine::Color because inside Tweens the plain name Color finds the member
// function.
TweenHandle Tweens::To(std::function<engine::Color()> getter, std::function<void(engine::Color)> setter,
                       engine::Color endValue, float duration) {
    return Make<engine::Color>(0, std::move(getter), std::move(setter), endValue, duration);
}

// The setters below hold raw pointers: a tween checks that its target is alive before every
// write, and the target is the object the pointer points into.

TweenHandle Tweens::FillAmount(Image* image, float to, float duration) {
    if (Refuse(image, "FillAmount")) return {};
    return Make<float>(
        image->instanceId(), [image] { return image->fillAmount(); }, [image](float v) { image->SetFillAmount(v); },
        to, duration);
}

// The clamp is on the written value, not on `to`: a linear fade from 0 to 1.5 reaches full alpha
// after two thirds of the duration and stays there.
TweenHandle Tweens::Fade(CanvasGroup* group, float to, float duration) {
    if (Refuse(group, "Fade")) return {};
    return Make<float>(
        group->instanceId(), [group] { return group->alpha; },
        [group](float v) { group->alpha = std::clamp(v, 0.0f, 1.0f); }, to,
        duration);
}

// Writes the alpha alone, unclamped, and leaves red, green and blue to other code.
TweenHandle Tweens::Fade(Graphic* graphic, float alpha, float duration) {
    if (Refuse(graphic, "Fade")) return {};
    return Make<float>(
        graphic->instanceId(), [graphic] { return graphic->color.a; }, [graphic](float v) { graphic->color.a = v; },
        alpha, duration);
}

// Writes all four channels. If a Fade runs on the same graphic, both set the alpha, and the tween
// made later wins each frame because the system advances them in the order they were made.
TweenHandle Tweens::Color(Graphic* graphic, engine::Color to, float duration) {
    if (Refuse(graphic, "Color")) return {};
    return Make<engine::Color>(
        graphic->instanceId(), [graphic] { return graphic->color; },
        [graphic](engine::Color v) { graphic->color = v; }, to, duration);
}

TweenHandle Tweens::LocalRotate(GameObject* object, Vector3 to, float duration, RotateMode mode) {
    if (Refuse(object, "LocalRotate")) return {};
    struct Turn {
        Vector3 from;
        Vector3 delta;
    };
    // Shared, because the capture fills it in and apply reads it later from a separate function
    // object.
    auto turn = std::make_shared<Turn>();
    Tween::Value value;
    value.capture = [object, turn, to, mode] {
        turn->from = object->localEulerAngles;
        Vector3 d = to - turn->from;
        // Fast takes the short way round on each axis: from 350 to 10 the delta is 20, where the
        // plain difference used by other modes is -340.
        if (mode == RotateMode::Fast)
            d = {DeltaAngle(turn->from.x, to.x), DeltaAngle(turn->from.y, to.y), DeltaAngle(turn->from.z, to.z)};
        turn->delta = d;
    };
    // In between, the angles run from the start through start + delta (350 -> 360 -> 370 for
    // 350 to 10); the last write is the requested angle itself.
    value.apply = [object, turn](float p) { object->localEulerAngles = turn->from + turn->delta * p; };
    // Without this write a Fast turn from 350 to 10 would end on 370 instead of 10.
    value.finish = [object, to] { object->localEulerAngles = to; };
    return Start(object->instanceId(), duration, std::move(value));
}

TweenHandle Tweens::LocalMove(GameObject* object, Vector3 to, float duration) {
    if (Refuse(object, "LocalMove")) return {};
    return Make<Vector3>(
        object->instanceId(), [object] { return object->localPosition; },
        [object](Vector3 v) { object->localPosition = v; }, to, duration);
}

TweenHandle Tweens::Scale(GameObject* object, Vector3 to, float duration) {
    if (Refuse(object, "Scale")) return {};
    return Make<Vector3>(
        object->instanceId(), [object] { return object->localScale; }, [object](Vector3 v) { object->localScale = v; },
        to, duration);
}

TweenHandle Tweens::AnchorPos(RectTransform* node, Vector2 to, float duration) {
    if (Refuse(node, "AnchorPos")) return {};
    return Make<Vector2>(
        node->instanceId(), [node] { return node->anchoredPosition(); },
        [node](Vector2 v) { node->SetAnchoredPosition(v); }, to, duration);
}

// A tween with no value and no duration, so the delay is all the time it takes and the callback is
// its completion. Setting the options after Start is in time, since a tween does not advance in
// the frame it was made. It has no target, so killing by object does not reach it.
TweenHandle Tweens::DelayedCall(float delay, std::function<void()> callback) {
    TweenHandle handle = Start(0, 0, Tween::Value{});
    handle.SetDelay(delay).SetEase(Ease::Linear).OnComplete(std::move(callback));
    return handle;
}

// Uses FindSystem and accepts null: without a TweenSystem nothing can be running, so the count is
// 0.
int Tweens::Kill(const Object* target, KillMode mode) {
    if (!target) return 0;
    TweenSystem* system = Engine::Instance().FindSystem<TweenSystem>();
    return system ? system->Kill(target->instanceId(), mode) : 0;
}

bool Tweens::IsTweening(const Object* target) {
    TweenSystem* system = Engine::Instance().FindSystem<TweenSystem>();
    return target && system && system->IsTweening(target->instanceId());
}

} // namespace engine
