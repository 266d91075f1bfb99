#pragma once

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {

// A fresh engine on the virtual clock and a known screen; the screen goes back afterwards,
// because it is process-wide.
class UIFixture : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        savedWidth_ = engine::Screen::width();
        savedHeight_ = engine::Screen::height();
        engine::Screen::SetSize(1000, 800);
    }
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Screen::SetSize(savedWidth_, savedHeight_);
    }

    // A screen-space canvas whose units are screen pixels (its reference is the screen).
    engine::GameObject* MakeCanvas(const std::string& name = "Canvas") {
        auto* object = engine::GameObject::Create(name);
        object->AddComponent<engine::RectTransform>();
        object->AddComponent<engine::Canvas>();
        auto* scaler = object->AddComponent<engine::CanvasScaler>();
        scaler->referenceResolution = {static_cast<float>(engine::Screen::width()),
                                       static_cast<float>(engine::Screen::height())};
        return object;
    }

    // A node anchored at its parent's bottom-left corner with its pivot there too, so `area`
    // reads as a rectangle in the parent's coordinates from that corner.
    engine::GameObject* MakeNode(const std::string& name, engine::GameObject* parent, engine::Rect area,
                                 bool withImage = true) {
        auto* object = engine::GameObject::Create(name, parent);
        auto* node = object->AddComponent<engine::RectTransform>();
        node->SetAnchors({0, 0}, {0, 0});
        node->SetPivot({0, 0});
        node->SetSizeDelta({area.width, area.height});
        node->SetAnchoredPosition({area.x, area.y});
        if (withImage) object->AddComponent<engine::Image>();
        return object;
    }

    // The warnings logged so far, in order.
    std::vector<std::string> warnings() const { return log.Lines(engine::LogType::Warning); }

    hubtest::LogCapture log;

private:
    int savedWidth_ = 0, savedHeight_ = 0;
};

inline void ExpectRect(const engine::Rect& actual, const engine::Rect& expected, float tolerance = 1e-3f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

} // namespace uitest
