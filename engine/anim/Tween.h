#pragma once

#include "engine/anim/Ease.h"
#include "engine/core/Math.h"
#include "engine/core/Object.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace engine {

// Which clock a tween follows: game time (stops when the time scale is 0) or unscaled time.
enum class UpdateMode { Scaled, Unscaled };
enum class LoopType { Restart, Yoyo };
// Stop leaves the value where it is and calls nothing; Complete writes the end value and calls
// the completion callback at once.
enum class KillMode { Stop, Complete };

// An animation of one value from where it was to an end value over a duration.
//
// Timing, on the main thread:
//  - The start value is read when the tween is made (a delayed tween reads it again when its
//    delay is over).
//  - The TweenSystem advances tweens in the animation phase of each frame (after Update, before
//    the step operations). A tween made during frame N, whatever the phase, or between frames N
//    and N+1, first advances in frame N+1, by that frame's delta time; so with a steady frame
//    step s, a tween of duration d reaches its end in the frame ceil(d / s) frames later.
//  - When elapsed time (less the delay) reaches the duration (within a microsecond, so float
//    durations meet frame steps), it writes exactly the end value and then, in the same tick,
//    calls OnComplete once. A zero duration completes in its first tick.
//  - Killing never calls OnComplete unless asked for with KillMode::Complete. A tween whose
//    target object is destroyed dies silently at its next tick.
//  - Loops: a count of -1 repeats for ever; OnComplete follows the last loop. A Yoyo tween with
//    an even count ends where it started.
class Tween {
public:
    // What a tween drives: read the start value, write the value at eased progress p (0..1, or
    // beyond for overshooting curves), write the end value exactly.
    struct Value {
        std::function<void()> capture;
        std::function<void(float)> apply;
        std::function<void()> finish;
    };

    Tween(ObjectId target, double duration, Value value);
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    bool IsActive() const { return active_; }
    // It ran to its end (or was killed with KillMode::Complete).
    bool IsComplete() const { return complete_; }
    ObjectId target() const { return target_; }
    double duration() const { return duration_; }
    double elapsed() const { return elapsed_; }
    uint64_t createdFrame() const { return createdFrame_; }

    void SetEase(Ease ease) { ease_ = ease; }
    void SetUpdate(UpdateMode mode) { mode_ = mode; }
    void SetDelay(double seconds) { delay_ = seconds > 0 ? seconds : 0; }
    void SetLoops(int loops, LoopType type);
    void SetTarget(const Object* target) { target_ = target ? target->instanceId() : 0; }
    void SetOnComplete(std::function<void()> callback) { onComplete_ = std::move(callback); }
    void SetOnUpdate(std::function<void()> callback) { onUpdate_ = std::move(callback); }

    void Kill(KillMode mode = KillMode::Stop);

    // One tick, by the TweenSystem: moves the clock the tween follows and writes the value.
    void Advance(double scaledDelta, double unscaledDelta);

private:
    void Finish();
    bool TargetGone() const;

    ObjectId target_;
    double duration_;
    Value value_;
    Ease ease_ = Ease::OutQuad;
    UpdateMode mode_ = UpdateMode::Scaled;
    double delay_ = 0;
    int loops_ = 1;
    LoopType loopType_ = LoopType::Restart;
    std::function<void()> onComplete_;
    std::function<void()> onUpdate_;
    double elapsed_ = 0;
    uint64_t createdFrame_;
    bool started_ = false;
    bool active_ = true;
    bool complete_ = false;
};

// A shared handle to a tween, with chainable settings:
//   Tweens::FillAmount(bar, 1, 0.8f).SetEase(Ease::Linear).OnComplete([] { ... });
// An empty handle (a helper refused its arguments) ignores every call and is never active.
class TweenHandle {
public:
    TweenHandle() = default;
    explicit TweenHandle(std::shared_ptr<Tween> tween) : tween_(std::move(tween)) {}

    TweenHandle& SetEase(Ease ease) {
        if (tween_) tween_->SetEase(ease);
        return *this;
    }
    TweenHandle& SetUpdate(UpdateMode mode) {
        if (tween_) tween_->SetUpdate(mode);
        return *this;
    }
    TweenHandle& SetDelay(double seconds) {
        if (tween_) tween_->SetDelay(seconds);
        return *this;
    }
    TweenHandle& SetLoops(int loops, LoopType type = LoopType::Restart) {
        if (tween_) tween_->SetLoops(loops, type);
        return *this;
    }
    TweenHandle& SetTarget(const Object* target) {
        if (tween_) tween_->SetTarget(target);
        return *this;
    }
    TweenHandle& OnComplete(std::function<void()> callback) {
        if (tween_) tween_->SetOnComplete(std::move(callback));
        return *this;
    }
    TweenHandle& OnUpdate(std::function<void()> callback) {
        if (tween_) tween_->SetOnUpdate(std::move(callback));
        return *this;
    }
    void Kill(KillMode mode = KillMode::Stop) {
        if (tween_) tween_->Kill(mode);
    }
    bool IsActive() const { return tween_ && tween_->IsActive(); }
    bool IsComplete() const { return tween_ && tween_->IsComplete(); }
    Tween* get() const { return tween_.get(); }
    explicit operator bool() const { return tween_ != nullptr; }

private:
    std::shared_ptr<Tween> tween_;
};

class CanvasGroup;
class GameObject;
class Graphic;
class Image;
class RectTransform;

// Fast: each angle takes the shorter way round (350 to 10 passes through 0). Literal: the
// angles are interpolated as numbers (0 to 720 turns twice).
enum class RotateMode { Fast, Literal };

// Making tweens. Every helper reads the start value now, registers the tween with the engine's
// TweenSystem and returns its handle; the default ease is OutQuad, on game time (see Tween for
// when it advances and completes). A helper given a null object logs a warning and returns an
// empty handle. The ready-made helpers make the object they animate the tween's target, so
// Kill(object) stops them and the object's destruction ends them.
class Tweens {
public:
    // A value behind a getter and a setter. Give the tween a target (SetTarget) when the setter
    // uses an object that may be destroyed first.
    static TweenHandle To(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                          float duration);
    static TweenHandle To(std::function<Vector2()> getter, std::function<void(Vector2)> setter, Vector2 endValue,
                          float duration);
    static TweenHandle To(std::function<Vector3()> getter, std::function<void(Vector3)> setter, Vector3 endValue,
                          float duration);
    static TweenHandle To(std::function<engine::Color()> getter, std::function<void(engine::Color)> setter,
                          engine::Color endValue, float duration);

    static TweenHandle FillAmount(Image* image, float to, float duration);
    static TweenHandle Fade(CanvasGroup* group, float to, float duration);
    // The alpha of the graphic's colour only.
    static TweenHandle Fade(Graphic* graphic, float alpha, float duration);
    static TweenHandle Color(Graphic* graphic, engine::Color to, float duration);
    static TweenHandle LocalRotate(GameObject* object, Vector3 to, float duration, RotateMode mode = RotateMode::Fast);
    static TweenHandle LocalMove(GameObject* object, Vector3 to, float duration);
    static TweenHandle Scale(GameObject* object, Vector3 to, float duration);
    static TweenHandle AnchorPos(RectTransform* node, Vector2 to, float duration);
    // Calls `callback` once after `delay` seconds (a tween with nothing to animate); Linear.
    static TweenHandle DelayedCall(float delay, std::function<void()> callback);

    // Kills the live tweens whose target is `target`; returns how many.
    static int Kill(const Object* target, KillMode mode = KillMode::Stop);
    static bool IsTweening(const Object* target);

private:
    static TweenHandle Start(ObjectId target, float duration, Tween::Value value);

    template <class T>
    static TweenHandle Make(ObjectId target, std::function<T()> getter, std::function<void(T)> setter, T endValue,
                            float duration) {
        struct Span {
            T from{};
            T to{};
        };
        auto span = std::make_shared<Span>();
        span->to = endValue;
        Tween::Value value;
        value.capture = [getter, span] {
            if (getter) span->from = getter();
        };
        value.apply = [setter, span](float p) {
            if (setter) setter(Blend(span->from, span->to, p));
        };
        value.finish = [setter, span] {
            if (setter) setter(span->to);
        };
        return Start(target, duration, std::move(value));
    }

    // Unclamped, so overshooting eases overshoot the value too.
    static float Blend(float a, float b, float p) { return a + (b - a) * p; }
    static Vector2 Blend(Vector2 a, Vector2 b, float p) { return {Blend(a.x, b.x, p), Blend(a.y, b.y, p)}; }
    static Vector3 Blend(Vector3 a, Vector3 b, float p) {
        return {Blend(a.x, b.x, p), Blend(a.y, b.y, p), Blend(a.z, b.z, p)};
    }
    static engine::Color Blend(engine::Color a, engine::Color b, float p) {
        return {Blend(a.r, b.r, p), Blend(a.g, b.g, p), Blend(a.b, b.b, p), Blend(a.a, b.a, p)};
    }
};

} // namespace engine
