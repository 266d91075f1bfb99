/*
 * Checks the layout arithmetic of UI rectangles with numbers worked out by hand. A scaler turns
 * screen size and reference resolution into pixels per unit, the canvas takes its size from that,
 * and nodes are placed in their parent by anchors, pivot, size and position. The tests follow this
 * chain from the factor alone, through single nodes and scaled parents, to resizing and direct
 * writes to localPosition, ending with a node that has no canvas.
 */
#include "UITestSupport.h"

#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/RectTransform.h"

#include <gtest/gtest.h>

namespace {

using engine::Rect;
using engine::RectTransform;
using engine::Vector2;

class RectTransformTest : public uitest::UIFixture {};

struct ScalerCase {
    const char* what;
    engine::ScreenMatchMode mode;
    Vector2 reference;
    float match;
    float screenWidth, screenHeight;
    float expected;
};

// Width and height each give a ratio of screen to reference, and the mode combines them. The
// launch page uses height alone: 1080 / 768 = 1.40625. The blend averages logarithms: the ratios 2
// and 1 have base-2 logs 1 and 0, and 2 to the power 0.5 is about 1.414. Expand and shrink choose
// between 2 and 1.5.
TEST_F(RectTransformTest, ScalerFactorFollowsTheScreenAgainstTheReference) {
    using M = engine::ScreenMatchMode;
    const ScalerCase cases[] = {
        {"same size", M::MatchWidthOrHeight, {1920, 1080}, 0, 1920, 1080, 1},
        {"twice as wide, width matched", M::MatchWidthOrHeight, {1920, 1080}, 0, 3840, 1080, 2},
        {"twice as wide, height matched", M::MatchWidthOrHeight, {1920, 1080}, 1, 3840, 1080, 1},
        {"half size", M::MatchWidthOrHeight, {1920, 1080}, 0, 960, 540, 0.5f},
        // Halfway in log space between x2 and x1 is sqrt(2), not 1.5.
        {"blend of width and height", M::MatchWidthOrHeight, {800, 600}, 0.5f, 1600, 600, 1.41421356f},
        {"launch page: reference (w, 768), height matched", M::MatchWidthOrHeight, {2400, 768}, 1, 2400, 1080,
         1.40625f},
        {"expand takes the smaller ratio", M::Expand, {800, 600}, 0, 1600, 900, 1.5f},
        {"shrink takes the larger ratio", M::Shrink, {800, 600}, 0, 1600, 900, 2},
        {"a zero reference leaves one pixel per unit", M::MatchWidthOrHeight, {0, 600}, 0, 1600, 900, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* object = engine::GameObject::Create("Scaled");
        auto* scaler = object->AddComponent<engine::CanvasScaler>();
        scaler->screenMatchMode = c.mode;
        scaler->referenceResolution = c.reference;
        scaler->matchWidthOrHeight = c.match;
        EXPECT_NEAR(scaler->ScaleFactorFor(c.screenWidth, c.screenHeight), c.expected, 1e-5f);
    }
}

TEST_F(RectTransformTest, CanvasRectIsTheScreenInCanvasUnitsAndFollowsScreenChanges) {
    auto* canvasObject = MakeCanvas();
    auto* scaler = canvasObject->GetComponent<engine::CanvasScaler>();
    scaler->referenceResolution = {500, 400};  // 1000 x 800 screen: two pixels per unit
    auto* canvasNode = canvasObject->GetComponent<RectTransform>();
    // The pivot is in the centre, so 500 x 400 units begin at (-250, -200), while the screen
    // rectangle begins at pixel (0, 0).
    uitest::ExpectRect(canvasNode->rect(), {-250, -200, 500, 400});
    uitest::ExpectRect(canvasNode->screenRect(), {0, 0, 1000, 800});

    // The factor is read from the screen on every query, so a rotation of the device shows at once.
    engine::Screen::SetSize(2000, 800);
    // Width decides: 2000 / 500 = 4, where height would give 800 / 400 = 2.
    EXPECT_FLOAT_EQ(canvasObject->GetComponent<engine::Canvas>()->scaleFactor(), 4);
    uitest::ExpectRect(canvasNode->screenRect(), {0, 0, 2000, 800});

    scaler->uiScaleMode = engine::ScaleMode::ConstantPixelSize;
    scaler->constantScaleFactor = 1;
    uitest::ExpectRect(canvasNode->rect(), {-1000, -400, 2000, 800});
}

// expectedLocal is measured from the node's own pivot in units, expectedScreen from the screen's
// bottom-left corner in pixels.
struct LayoutCase {
    const char* what;
    Vector2 anchorMin, anchorMax, pivot, sizeDelta, anchoredPosition;
    Rect expectedLocal;
    Rect expectedScreen;
};

// A node's size is the part of the parent its anchors span plus sizeDelta, and anchoredPosition
// shifts the pivot from the anchor point. In the last case the size is 1000 - 100 = 900 by 800 -
// 100 = 700 and the pivot lands at (530, 380); subtracting half the size gives (80, 30).
TEST_F(RectTransformTest, AnchorsPivotAndSizePlaceANodeInItsParent) {
    // The canvas is the 1000 x 800 screen at one pixel per unit.
    const LayoutCase cases[] = {
        {"centred point anchors", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {200, 100}, {0, 0},
         {-100, -50, 200, 100}, {400, 350, 200, 100}},
        {"bottom-left corner", {0, 0}, {0, 0}, {0, 0}, {100, 50}, {10, 20}, {0, 0, 100, 50}, {10, 20, 100, 50}},
        {"pivot at the top-right corner", {0.5f, 0.5f}, {0.5f, 0.5f}, {1, 1}, {100, 100}, {0, 0},
         {-100, -100, 100, 100}, {400, 300, 100, 100}},
        {"stretched with a margin", {0, 0}, {1, 1}, {0.5f, 0.5f}, {-20, -40}, {0, 0}, {-490, -380, 980, 760},
         {10, 20, 980, 760}},
        {"stretched along the top edge", {0, 1}, {1, 1}, {0.5f, 1}, {0, 100}, {0, 0}, {-500, -100, 1000, 100},
         {0, 700, 1000, 100}},
        {"stretched, moved off centre", {0, 0}, {1, 1}, {0.5f, 0.5f}, {-100, -100}, {30, -20},
         {-450, -350, 900, 700}, {80, 30, 900, 700}},
    };
    auto* canvas = MakeCanvas();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* object = engine::GameObject::Create(c.what, canvas);
        auto* node = object->AddComponent<RectTransform>();
        node->SetAnchors(c.anchorMin, c.anchorMax);
        node->SetPivot(c.pivot);
        node->SetSizeDelta(c.sizeDelta);
        node->SetAnchoredPosition(c.anchoredPosition);
        uitest::ExpectRect(node->rect(), c.expectedLocal);
        uitest::ExpectRect(node->screenRect(), c.expectedScreen);
        EXPECT_TRUE(node->ContainsScreenPoint({c.expectedScreen.x + 1, c.expectedScreen.y + 1}));
    }
}

TEST_F(RectTransformTest, ScaleOfParentsAndCanvasCarriesDownTheChain) {
    auto* canvas = MakeCanvas();
    canvas->GetComponent<engine::CanvasScaler>()->referenceResolution = {500, 400};  // 2 px per unit
    auto* panel = engine::GameObject::Create("Panel", canvas);
    auto* panelNode = panel->AddComponent<RectTransform>();
    panelNode->SetSizeDelta({200, 200});
    panel->localScale = {0.5f, 0.5f, 1};

    auto* corner = engine::GameObject::Create("Corner", panel);
    auto* cornerNode = corner->AddComponent<RectTransform>();
    cornerNode->SetAnchors({1, 1}, {1, 1});
    cornerNode->SetPivot({1, 1});
    cornerNode->SetSizeDelta({40, 40});

    // The panel is 200 units at half scale on a 2 px canvas: 200 px, centred.
    uitest::ExpectRect(panelNode->screenRect(), {400, 300, 200, 200});
    // The node's own scale is included but the canvas factor is not: 200 * 0.5 = 100 units,
    // centred on the parent.
    uitest::ExpectRect(panelNode->rectInParent(), {-50, -50, 100, 100});
    // The corner keeps its 40 units, which are 40 px here, in the panel's top-right corner.
    uitest::ExpectRect(cornerNode->screenRect(), {560, 460, 40, 40});

    // Local points are measured from the pivot, which is at pixel (600, 500). Going back 20 pixels
    // gives -20 units, because the canvas factor 2 and the panel's scale 0.5 cancel out.
    Vector2 local = cornerNode->ScreenToLocalPoint({580, 480});
    EXPECT_NEAR(local.x, -20, 1e-4f);
    EXPECT_NEAR(local.y, -20, 1e-4f);
    Vector2 back = cornerNode->LocalToScreenPoint(local);
    EXPECT_NEAR(back.x, 580, 1e-3f);
    EXPECT_NEAR(back.y, 480, 1e-3f);
}

TEST_F(RectTransformTest, AnchoredPositionStaysWhenTheParentResizesAndLocalWritesAreTakenOver) {
    auto* canvas = MakeCanvas();
    auto* parent = engine::GameObject::Create("Parent", canvas);
    auto* parentNode = parent->AddComponent<RectTransform>();
    parentNode->SetSizeDelta({400, 200});
    auto* child = engine::GameObject::Create("Child", parent);
    auto* childNode = child->AddComponent<RectTransform>();
    childNode->SetAnchors({1, 1}, {1, 1});
    childNode->SetSizeDelta({20, 20});
    childNode->SetAnchoredPosition({-10, -10});
    // The anchor is half the parent's size from its centre, (200, 100), and the anchored position
    // adds (-10, -10).
    EXPECT_EQ(child->localPosition, (engine::Vector3{190, 90, 0}));

    // The child sticks to the parent's top-right corner.
    parentNode->SetSizeDelta({800, 200});
    uitest::ExpectRect(childNode->rectInParent(), {380, 80, 20, 20});
    EXPECT_EQ(childNode->anchoredPosition(), (Vector2{-10, -10}));
    EXPECT_EQ(child->localPosition, (engine::Vector3{390, 90, 0}));

    // A write to localPosition (a move tween, a layout script) becomes the anchored position.
    child->localPosition.x = 0;
    // In the 800 wide parent the anchor is at x 400, so local 0 reads as -400. Back at a width of
    // 400 the anchor is at 200, and 200 - 400 = -200.
    EXPECT_EQ(childNode->anchoredPosition(), (Vector2{-400, -10}));
    parentNode->SetSizeDelta({400, 200});
    EXPECT_EQ(child->localPosition.x, -200);

    // A new screen size reaches localPosition by the end of the next frame, read or not.
    auto* corner = engine::GameObject::Create("Corner", canvas);
    corner->AddComponent<RectTransform>()->SetAnchors({1, 1}, {1, 1});
    EXPECT_EQ(corner->localPosition, (engine::Vector3{500, 400, 0}));
    engine::Screen::SetSize(1000, 1000);  // the canvas keeps its width: 1000 x 1000 units
    // localPosition is a plain field, so reading it cannot start a layout; the frame is what
    // brings it up to date.
    engine::Engine::Instance().RunFrames(1);
    EXPECT_EQ(corner->localPosition, (engine::Vector3{500, 500, 0}));
}

TEST_F(RectTransformTest, NodeOutsideACanvasIsLaidOutInItsOwnSpace) {
    auto* loose = engine::GameObject::Create("Loose");
    auto* node = loose->AddComponent<RectTransform>();
    node->SetSizeDelta({100, 60});
    // With no parent or canvas to scale it, the node keeps its size in units, and the centred
    // pivot puts the corner at minus half of it.
    uitest::ExpectRect(node->rect(), {-50, -30, 100, 60});
    EXPECT_FALSE(node->frame().onCanvas);
}

} // namespace
