#pragma once

#include "engine/routine/Wait.h"

#include <functional>
#include <memory>

namespace engine {

// co_await NextFrame(): resume in the next frame's step-operation phase.
class NextFrame final : public Wait {
public:
    bool Ready() override { return true; }
};

// co_await EndOfFrame(): resume at the end of this frame, after LateUpdate and rendering.
class EndOfFrame final : public Wait {
public:
    WaitPhase phase() const override { return WaitPhase::EndOfFrame; }
    bool Ready() override { return true; }
};

// co_await WaitForFixedUpdate(): resume right after the next fixed tick.
class WaitForFixedUpdate final : public Wait {
public:
    WaitPhase phase() const override { return WaitPhase::FixedUpdate; }
    bool Ready() override { return true; }
};

// co_await WaitForSeconds(s): resume once s seconds of game (scaled) time have passed.
class WaitForSeconds final : public Wait {
public:
    explicit WaitForSeconds(double seconds);
    bool Ready() override;

private:
    double deadline_;
};

// co_await WaitForSecondsRealtime(s): the same on unscaled time.
class WaitForSecondsRealtime final : public Wait {
public:
    explicit WaitForSecondsRealtime(double seconds);
    bool Ready() override;

private:
    double deadline_;
};

// co_await WaitUntil(pred): resume in the first frame whose test finds pred() true.
class WaitUntil final : public Wait {
public:
    explicit WaitUntil(std::function<bool()> predicate) : predicate_(std::move(predicate)) {}
    bool Ready() override { return predicate_(); }

private:
    std::function<bool()> predicate_;
};

// co_await WaitWhile(pred): resume in the first frame whose test finds pred() false.
class WaitWhile final : public Wait {
public:
    explicit WaitWhile(std::function<bool()> predicate) : predicate_(std::move(predicate)) {}
    bool Ready() override { return !predicate_(); }

private:
    std::function<bool()> predicate_;
};

template <class T>
concept KeepWaitingObject = requires(T& t) {
    { t.keepWaiting() } -> std::convertible_to<bool>;
};

// co_await KeepWaiting(object): the download-request contract. The runner asks the object's
// keepWaiting() once per frame and resumes the step when it answers false. The shared form keeps
// the object alive for the wait; the reference form is for objects that outlive the await.
template <KeepWaitingObject T>
class KeepWaiting final : public Wait {
public:
    explicit KeepWaiting(std::shared_ptr<T> object) : shared_(std::move(object)), object_(shared_.get()) {}
    explicit KeepWaiting(T& object) : object_(&object) {}
    bool Ready() override { return !object_->keepWaiting(); }

private:
    std::shared_ptr<T> shared_;
    T* object_;
};

} // namespace engine
