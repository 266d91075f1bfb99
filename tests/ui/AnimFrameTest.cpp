#include "UITestSupport.h"

#include "engine/time/Time.h"
#include "hub/ui/AnimFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine::Engine;
using engine::GameObject;
using engine::Vector3;
using hub::AnimFrame;

// One visible child's number per frame, or -1 when none or several show.
int Visible(const GameObject& object) {
    int shown = -1;
    for (int i = 0; i < object.childCount(); ++i)
        if (object.GetChild(i)->activeSelf()) {
            if (shown >= 0) return -1;
            shown = i;
        }
    return shown;
}

struct Shown {
    int child;
    double from;  // game time of the first frame it showed
};

class AnimFrameTest : public uitest::UIFixture {
protected:
    // An inactive object with `children` image children; AnimFrame added, settings given, then
    // activated, as a screen would bring it up.
    AnimFrame* Make(int children, int type = 1, float beat = 0.2f) {
        object = GameObject::Create("Anim", MakeCanvas());
        object->SetActive(false);
        for (int i = 0; i < children; ++i) MakeNode("Frame" + std::to_string(i), object, {0, 0, 10, 10});
        anim = object->AddComponent<AnimFrame>();
        anim->type = type;
        anim->time = beat;
        object->SetActive(true);
        return anim;
    }

    // Runs `seconds` of frames and lists each change of the visible child with its time.
    std::vector<Shown> Watch(double seconds) {
        std::vector<Shown> changes;
        const double end = engine::Time::time() + seconds;
        while (engine::Time::time() < end) {
            Engine::Instance().Frame();
            int now = Visible(*object);
            if (changes.empty() || changes.back().child != now) changes.push_back({now, engine::Time::time()});
        }
        return changes;
    }

    GameObject* object = nullptr;
    AnimFrame* anim = nullptr;
};

TEST_F(AnimFrameTest, AFlipBookShowsEachChildAloneForOneBeat) {
    Make(3);
    EXPECT_TRUE(anim->isPlaying);
    std::vector<Shown> changes = Watch(1.0);
    ASSERT_GE(changes.size(), 5u);
    const int expected[] = {0, 1, 2, 0, 1};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].child, expected[i]);
        if (i > 0) {
            EXPECT_NEAR(changes[i].from - changes[i - 1].from, 0.2, 1.5 / 60);
        }
    }
}

TEST_F(AnimFrameTest, OneChildStartsNothingUntilPlayKeepsItShowing) {
    Make(1);
    EXPECT_FALSE(anim->isPlaying);
    anim->Play();
    EXPECT_TRUE(anim->isPlaying);
    std::vector<Shown> changes = Watch(1.0);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].child, 0);
}

TEST_F(AnimFrameTest, AMirrorFlipAlternatesFromWhateverScaleItFinds) {
    Make(0, 3, 0.5f);
    EXPECT_TRUE(anim->isPlaying);  // type 3 needs no children
    object->localScale = {2, 2, 2};
    std::vector<Vector3> scales;
    for (int frame = 0; frame < 200 && scales.size() < 3; ++frame) {
        Vector3 before = object->localScale;
        Engine::Instance().Frame();
        if (!(object->localScale == before)) scales.push_back(object->localScale);
    }
    EXPECT_EQ(scales, (std::vector<Vector3>{{1, 1, 1}, {-1, 1, 1}, {1, 1, 1}}));
}

TEST_F(AnimFrameTest, ACrossFadeFadesForHalfABeatAndStartsAnotherEveryTwoBeats) {
    Make(2, 2, 1.0f);
    auto* first = object->GetChild(0)->GetComponent<engine::Image>();
    auto* second = object->GetChild(1)->GetComponent<engine::Image>();
    // Frame 0 fades in while the last frame fades out.
    Engine::Instance().RunFor(0.25);
    EXPECT_NEAR(first->color.a, 1.0f, 1e-4f);  // already 1: it stays
    EXPECT_NEAR(second->color.a, 0.5f, 0.05f);
    Engine::Instance().RunFor(0.3);  // 0.55 s: the fade has ended
    EXPECT_EQ(second->color.a, 0.0f);
    Engine::Instance().RunFor(1.5);  // 2.05 s: the next fade, 0 out and 1 in, is under way
    EXPECT_LT(first->color.a, 1.0f);
    EXPECT_GT(second->color.a, 0.0f);
    Engine::Instance().RunFor(0.5);
    EXPECT_EQ(first->color.a, 0.0f);
    EXPECT_EQ(second->color.a, 1.0f);
    EXPECT_EQ(anim->frameIndex(), 1);
}

TEST_F(AnimFrameTest, TheTypeIsReadAfreshEachTurn) {
    Make(2, 1, 0.1f);
    Engine::Instance().RunFor(0.3);
    anim->type = 3;
    Engine::Instance().RunFor(0.35);
    EXPECT_EQ(object->localScale.x, 1.0f);  // flipped twice: -1, then back to 1
    Engine::Instance().RunFor(0.1);
    EXPECT_EQ(object->localScale.x, -1.0f);
}

TEST_F(AnimFrameTest, StopShowsTheFirstChildAndKeepsTheFrameNumber) {
    Make(3);
    Engine::Instance().RunFor(0.3);  // child 1 showing, next frame 2
    anim->Stop();
    EXPECT_FALSE(anim->isPlaying);
    EXPECT_EQ(Visible(*object), 0);
    EXPECT_EQ(anim->frameIndex(), 2);
    Engine::Instance().RunFor(0.5);
    EXPECT_EQ(Visible(*object), 0);
    // Playing again goes on from the frame it had reached.
    anim->Play();
    Engine::Instance().Frame();
    EXPECT_EQ(Visible(*object), 2);
}

TEST_F(AnimFrameTest, DeactivationStopsTheRunAndReactivationGoesOn) {
    Make(3);
    Engine::Instance().RunFor(0.3);
    object->SetActive(false);
    EXPECT_FALSE(anim->isPlaying);
    int shown = Visible(*object);
    Engine::Instance().RunFor(1.0);
    EXPECT_EQ(Visible(*object), shown);
    object->SetActive(true);
    EXPECT_TRUE(anim->isPlaying);
    Engine::Instance().Frame();
    EXPECT_EQ(Visible(*object), (shown + 1) % 3);
}

struct IdleCase {
    const char* what;
    int children;
    int type;
    float beat;
};

TEST_F(AnimFrameTest, RunsWithNothingToShowIdleWithoutStallingTheLoop) {
    const IdleCase cases[] = {
        {"flip-book without children", 0, 1, 0.2f},
        {"cross-fade without children", 0, 2, 0.2f},
        {"unknown type", 2, 7, 0.2f},
        {"unknown type, zero beat", 2, 0, 0.0f},
        {"no children, negative beat", 0, 1, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Make(c.children, c.type, c.beat);
        anim->Play();
        const uint64_t before = engine::Time::frameCount();
        Engine::Instance().RunFor(0.5);
        EXPECT_GE(engine::Time::frameCount() - before, 29u);
        EXPECT_TRUE(anim->isPlaying);
        anim->Stop();  // with no children: nothing to show, nothing to break
        EXPECT_FALSE(anim->isPlaying);
    }
}

TEST_F(AnimFrameTest, ChildrenRemovedMidRunBringTheFrameBackIntoRange) {
    Make(3, 1, 0.1f);
    while (anim->frameIndex() != 2) Engine::Instance().Frame();
    GameObject::Destroy(object->GetChild(2), engine::DestroyMode::Immediate);
    GameObject::Destroy(object->GetChild(1), engine::DestroyMode::Immediate);
    // The next turn, a beat later at the latest, shows the one child left.
    Engine::Instance().RunFor(0.12);
    EXPECT_EQ(Visible(*object), 0);
    EXPECT_EQ(anim->frameIndex(), 0);

    // The same for a cross-fade that loses children while it waits.
    TearDown();
    SetUp();
    Make(3, 2, 0.1f);
    while (anim->frameIndex() != 2) Engine::Instance().Frame();
    GameObject::Destroy(object->GetChild(2), engine::DestroyMode::Immediate);
    Engine::Instance().RunFor(0.5);
    EXPECT_TRUE(anim->isPlaying);
    EXPECT_LT(anim->frameIndex(), 2);
}

TEST_F(AnimFrameTest, ACrossFadeFrameWithoutAnImageEndsTheRun) {
    Make(2, 2, 0.1f);
    object->GetChild(1)->GetComponent<engine::Image>()->SetEnabled(false);
    GameObject::Destroy(object->GetChild(1)->GetComponent<engine::Image>(), engine::DestroyMode::Immediate);
    log.Clear();
    Engine::Instance().RunFor(0.5);
    auto errors = log.Lines({engine::LogType::Info, engine::LogType::Error, engine::LogType::Exception, engine::LogType::Debug});
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("has no Image"), std::string::npos);

    // The ended run is gone: once the frame has its Image again, Play starts a new one.
    log.Clear();
    auto* image = object->GetChild(1)->AddComponent<engine::Image>();
    image->color.a = 0.25f;
    anim->Play();
    EXPECT_TRUE(anim->isPlaying);
    Engine::Instance().RunFor(1.0);
    errors = log.Lines({engine::LogType::Info, engine::LogType::Error, engine::LogType::Exception, engine::LogType::Debug});
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_NE(image->color.a, 0.25f) << "the cross-fade runs again";
}

} // namespace
