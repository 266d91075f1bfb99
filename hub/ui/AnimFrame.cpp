/*
 * Runs an endless routine that animates an object through its children or its own scale. OnEnable
 * and Play start it, OnDisable and Stop end it, and they share the handle `cor`. Each turn of Run
 * picks a kind of animation, acts and waits. The frame number outlives the routine, so a later run
 * goes on from there.
 */
#include "hub/ui/AnimFrame.h"

#include "engine/anim/Tween.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"

#include <stdexcept>
#include <string>

namespace hub {

using engine::GameObject;

HUBKIT_REGISTER_COMPONENT(AnimFrame, "AnimFrame");

// Overwrites the handle without looking for a run under way: Play asks Running first, and OnEnable
// relies on OnDisable having cleared the last one.
void AnimFrame::StartRun() {
    cor = StartRoutine(Run());
    isPlaying = true;
}

void AnimFrame::OnEnable() {
    // A single child has nothing to alternate with, while type 3 works on the object itself and
    // needs no children.
    if (gameObject()->childCount() > 1 || type == 3) StartRun();
}

void AnimFrame::OnDisable() {
    if (cor) StopRoutine(cor);
    isPlaying = false;
    cor = {};
}

bool AnimFrame::Running() {
    // A run that failed (a cross-fade frame without an Image) ended at the frame loop, which
    // knows nothing of this handle: ask the runner rather than trust the handle.
    if (cor && !engine::Engine::Instance().routines().IsRunning(cor)) {
        cor = {};
        isPlaying = false;
    }
    return static_cast<bool>(cor);
}

void AnimFrame::Play() {
    if (!Running()) StartRun();
}

void AnimFrame::Stop() {
    if (!Running()) return;
    StopRoutine(cor);
    isPlaying = false;
    cor = {};
    GameObject* object = gameObject();
    for (int32_t i = 0; i < object->childCount(); ++i) object->GetChild(i)->SetActive(false);
    // A flip-book started again opens with the kept frame number, not necessarily with this child.
    if (GameObject* first = object->GetChild(0)) first->SetActive(true);
}

int32_t AnimFrame::Frames() {
    const int32_t frames = gameObject()->childCount();
    if (frames == 0) return 0;
    // Wraps rather than clamps: frame 5 of 3 becomes 2. Adding `frames` keeps a negative remainder
    // out, and the return above keeps 0 from being a divisor.
    if (index_ < 0 || index_ >= frames) index_ = ((index_ % frames) + frames) % frames;
    return frames;
}

void AnimFrame::ShowOnly(int32_t child) {
    GameObject* object = gameObject();
    for (int32_t i = 0; i < object->childCount(); ++i) object->GetChild(i)->SetActive(i == child);
}

void AnimFrame::CrossFade(int32_t frames) {
    GameObject* object = gameObject();
    // Frame 0 follows the last one: with 3 frames, 2 fades out as 0 fades in. The index must be in
    // range, which Frames has just ensured.
    const int32_t previous = index_ == 0 ? frames - 1 : index_ - 1;
    auto* from = object->GetChild(previous)->GetComponent<engine::Image>();
    auto* to = object->GetChild(index_)->GetComponent<engine::Image>();
    if (!from || !to)
        throw std::runtime_error("AnimFrame: frame " + std::to_string(from ? index_ : previous) + " of \"" +
                                 object->Path() + "\" has no Image");
    const float half = time / 2;
    engine::Tweens::Fade(from, 0, half).SetEase(engine::Ease::Linear);
    engine::Tweens::Fade(to, 1, half).SetEase(engine::Ease::Linear);
}

engine::Routine AnimFrame::Run() {
    for (;;) {
        const int32_t kind = type;
        const int32_t frames = kind == 1 || kind == 2 ? Frames() : 0;
        if (kind == 1 && frames > 0) {
            ShowOnly(index_);
            // Advancing before the wait means frameIndex() already names the next frame while this
            // one is on show. The cross-fade advances after its wait, so there it names the frame
            // faded in.
            Advance(frames);
            co_await engine::WaitForSeconds(time);
        } else if (kind == 2 && frames > 0) {
            CrossFade(frames);
            co_await engine::WaitForSeconds(2.0 * time);
            // Children may have gone during the wait.
            const int32_t now = Frames();
            if (now > 0) Advance(now);
        } else if (kind == 3) {
            co_await engine::WaitForSeconds(time);
            GameObject* object = gameObject();
            // Any x other than exactly 1 goes to plain scale first, so an object scaled by 2 loses
            // that size on the first beat.
            object->localScale = object->localScale.x == 1 ? engine::Vector3{-1, 1, 1} : engine::Vector3{1, 1, 1};
        } else {
            // Nothing to show, or no such animation: look again after a beat, never in a busy loop.
            co_await engine::WaitForSeconds(time);
        }
    }
}

void AnimFrame::Deserialize(const nlohmann::json& fields, engine::SceneReader&) {
    engine::SceneReader::Read(fields, "time", time);
    engine::SceneReader::Read(fields, "type", type);
}

} // namespace hub
