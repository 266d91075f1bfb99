/*
 * Checks the pictures the UI renderer draws, pixel by pixel. A test builds a small scene of
 * canvases and nodes, draws it into the fixture's one frame, and compares single pixels or the box
 * of lit ones with values worked out by hand. Coordinates count from the bottom-left corner, on a
 * screen of 40 by 30 unless a test sets another size. Tests that run a table of cases reset the
 * engine before each case, so that a case draws only the objects it made itself. The last test
 * leaves the fixture's renderer aside and lets the engine's frame loop drive the render system.
 */
#include "engine/assets/ImageCodec.h"
#include "AllocationCounter.h"
#include "RenderTestSupport.h"
#include "ui/UITestSupport.h"

#include "engine/render/Camera.h"
#include "engine/render/LineRenderer.h"
#include "engine/render/RenderSystem.h"
#include "engine/render/UIRenderer.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

#include <gtest/gtest.h>

namespace {

using engine::Color;
using engine::GameObject;
using engine::Rect;
using engine::Vector2;
using rendertest::LitBox;
using rendertest::PixelAt;
using rendertest::Rgba;

// The background of a frame whose scene has no camera. It is opaque, and LitBox takes it as the
// colour that does not count as lit.
const Rgba kBlack{0, 0, 0, 255};
// What an Image shows when a test leaves its colour and sprite alone.
const Rgba kWhite{255, 255, 255, 255};

// GoogleTest builds a new fixture for each test, so the renderer and frame are not shared between
// tests. Within one test they live on across Engine::Reset: every case after the first draws with
// a used renderer into a used frame, and must find nothing left of the earlier picture.
class UIRendererTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        // The size has to outlive Engine::Reset: the table tests reset inside their loops without
        // setting it again, yet their expected pixels are worked out for 40 by 30.
        engine::Screen::SetSize(40, 30);
    }
    // Returns the fixture's own frame, not a copy. A reference kept from one call shows the newer
    // picture after the next call, so check the pixels of one picture before drawing another.
    const engine::RenderTarget& Draw() {
        renderer_.Render(frame_);
        return frame_;
    }
    // Relies on MakeNode giving the node an Image when its last argument is left out. Calls that
    // pass false add a graphic of their own, or none.
    GameObject* Solid(const std::string& name, GameObject* parent, Rect area, Color color) {
        auto* object = MakeNode(name, parent, area);
        object->GetComponent<engine::Image>()->color = color;
        return object;
    }
    engine::UIRenderer renderer_;
    // Has no size of its own here; a test chooses the picture's size through Screen::SetSize
    // alone.
    engine::RenderTarget frame_;
};

TEST_F(UIRendererTest, NodesLandWhereTheirAnchorsPivotAndTheScalerPutThem) {
    struct Case {
        const char* name;
        Vector2 reference;  // the scaler's reference resolution (screen 40x30)
        float match;
        Vector2 anchorMin, anchorMax, pivot, size, position;
        // Half open: x1 and y1 lie one past the last lit pixel, so 15 to 25 is ten pixels wide.
        rendertest::PixelBox expected;
    };
    // The box follows from anchor point plus scaled position, less the pivot's share of the scaled
    // size. Top-right: the anchor (40, 30) moved by (-1, -2) is (39, 28), and a 5x5 node hanging
    // from its own top-right corner starts at (34, 23). Stretched: the size is the screen's plus
    // sizeDelta, 30 by 20, centred. Reference 20x15: the scale is 2, so position 1 becomes 2 and
    // size 5 becomes 10. Reference 80x60: the scale is 30/60, so size 20 becomes 10.
    const Case cases[] = {
        {"point anchor at the centre, centred pivot", {40, 30}, 0, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {10, 6}, {0, 0}, {15, 12, 25, 18}},
        {"bottom-left anchor, pivot at the corner, moved", {40, 30}, 0, {0, 0}, {0, 0}, {0, 0}, {8, 4}, {2, 3}, {2, 3, 10, 7}},
        {"top-right anchor, pivot top-right", {40, 30}, 0, {1, 1}, {1, 1}, {1, 1}, {5, 5}, {-1, -2}, {34, 23, 39, 28}},
        {"stretched across, inset by sizeDelta", {40, 30}, 0, {0, 0}, {1, 1}, {0.5f, 0.5f}, {-10, -10}, {0, 0}, {5, 5, 35, 25}},
        {"half-size reference doubles every unit", {20, 15}, 0, {0, 0}, {0, 0}, {0, 0}, {5, 5}, {1, 1}, {2, 2, 12, 12}},
        {"matching the height of a taller reference", {80, 60}, 1, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {20, 20}, {0, 0}, {15, 10, 25, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* canvas = MakeCanvas();
        auto* scaler = canvas->GetComponent<engine::CanvasScaler>();
        scaler->referenceResolution = c.reference;
        scaler->matchWidthOrHeight = c.match;
        // Built by hand, because MakeNode takes a plain rectangle while this test has to set
        // anchors, pivot, size and position one by one.
        auto* object = GameObject::Create("node", canvas);
        auto* node = object->AddComponent<engine::RectTransform>();
        node->SetAnchors(c.anchorMin, c.anchorMax);
        node->SetPivot(c.pivot);
        node->SetSizeDelta(c.size);
        node->SetAnchoredPosition(c.position);
        object->AddComponent<engine::Image>();
        auto box = LitBox(Draw(), kBlack);
        EXPECT_EQ(box.x0, c.expected.x0);
        EXPECT_EQ(box.y0, c.expected.y0);
        EXPECT_EQ(box.x1, c.expected.x1);
        EXPECT_EQ(box.y1, c.expected.y1);
        // The box alone would also fit a shape with holes or missing corners. An equal count of
        // lit pixels shows that the whole rectangle is filled.
        EXPECT_EQ(box.count, box.width() * box.height()) << "a solid rectangle";
    }
}

TEST_F(UIRendererTest, FilledImagesShowTheirFractionFromTheirOrigin) {
    using engine::FillMethod;
    struct Case {
        const char* name;
        FillMethod method;
        // Which edge or corner the fill starts from; the meaning depends on the method. 0 is the
        // left edge for Horizontal, the bottom for Vertical, Radial360 and Radial180, and the
        // bottom-left corner for Radial90.
        int origin;
        bool clockwise;
        float amount;
        // Counted from the image's own bottom-left corner, not the frame's. The radial cases probe
        // well inside a quarter or half, away from the slanted edges where a pixel may be partly
        // covered.
        std::vector<std::pair<int, int>> lit, dark;  // pixels of the 20x20 image
    };
    // A quarter of 20 columns is 5, so from the left columns 0 to 4 are lit and 5 is the first
    // dark one; from the right the first lit one is 15. Radial360 turns about the image's centre:
    // clockwise from the bottom, a quarter covers the lower left, and counter-clockwise the lower
    // right. Three quarters clockwise from the top leave only the upper left dark. Radial90 turns
    // about a corner: half of it clockwise from the bottom-left covers the triangle above the
    // diagonal.
    const Case cases[] = {
        {"horizontal from the left", FillMethod::Horizontal, 0, true, 0.25f, {{0, 10}, {4, 10}}, {{5, 10}, {19, 10}}},
        {"horizontal from the right", FillMethod::Horizontal, 1, true, 0.25f, {{15, 10}, {19, 10}}, {{14, 10}, {0, 10}}},
        {"vertical from the bottom", FillMethod::Vertical, 0, true, 0.5f, {{10, 0}, {10, 9}}, {{10, 10}, {10, 19}}},
        {"vertical from the top", FillMethod::Vertical, 1, true, 0.5f, {{10, 10}, {10, 19}}, {{10, 9}, {10, 0}}},
        {"radial 360 from the bottom, clockwise", FillMethod::Radial360, 0, true, 0.25f, {{3, 3}}, {{16, 3}, {3, 16}, {16, 16}}},
        {"radial 360 from the bottom, counter-clockwise", FillMethod::Radial360, 0, false, 0.25f, {{16, 3}}, {{3, 3}, {3, 16}, {16, 16}}},
        {"radial 360 from the top, three quarters", FillMethod::Radial360, 2, true, 0.75f, {{16, 16}, {16, 3}, {3, 3}}, {{3, 16}}},
        {"radial 180 from the bottom, clockwise", FillMethod::Radial180, 0, true, 0.5f, {{3, 10}, {3, 1}}, {{16, 10}, {16, 1}}},
        {"radial 180 from the left, counter-clockwise", FillMethod::Radial180, 1, false, 0.5f, {{10, 3}}, {{10, 16}}},
        {"radial 90 from the bottom-left, clockwise", FillMethod::Radial90, 0, true, 0.5f, {{3, 16}}, {{16, 3}}},
        {"radial 90 from the bottom-left, counter-clockwise", FillMethod::Radial90, 0, false, 0.5f, {{16, 3}}, {{3, 16}}},
        {"nothing at zero", FillMethod::Radial360, 0, true, 0.0f, {}, {{3, 3}, {16, 16}, {10, 10}}},
        {"everything at one", FillMethod::Radial90, 3, true, 1.0f, {{0, 0}, {19, 19}, {0, 19}, {19, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* canvas = MakeCanvas();
        // The image stands at (10, 5), so the checks below add that offset to each listed pixel.
        auto* image = MakeNode("fill", canvas, {10, 5, 20, 20})->GetComponent<engine::Image>();
        image->type = engine::ImageType::Filled;
        image->fillMethod = c.method;
        image->fillOrigin = c.origin;
        image->fillClockwise = c.clockwise;
        image->SetFillAmount(c.amount);
        const auto& frame = Draw();
        for (auto [x, y] : c.lit) EXPECT_EQ(PixelAt(frame, 10 + x, 5 + y), kWhite) << x << "," << y;
        for (auto [x, y] : c.dark) EXPECT_EQ(PixelAt(frame, 10 + x, 5 + y), kBlack) << x << "," << y;
    }
}

TEST_F(UIRendererTest, GroupOpacityMultipliesDownTheTreeAndBlendsOverWhatIsBelow) {
    struct Case {
        const char* name;
        float parentAlpha, childAlpha;
        bool childIgnoresParents, parentGroupEnabled;
        float imageAlpha;
        // Computed as 255 times the product of the alphas that count, since black adds nothing to
        // the red channel.
        int expected;  // the red channel of a red image over black
    };
    // Half of half is 0.25, and 0.25 * 255 = 63.75 gives 64. Where the child ignores its parents,
    // the 0.2 drops out and 0.5 alone gives 128. The disabled group has alpha 0, so the child
    // would vanish if it still counted.
    const Case cases[] = {
        {"no groups", 1, 1, false, true, 1, 255},
        {"half of half", 0.5f, 0.5f, false, true, 1, 64},
        {"the image's own alpha too", 0.5f, 1, false, true, 0.5f, 64},
        {"a group that ignores its parents", 0.2f, 0.5f, true, true, 1, 128},
        {"a disabled group counts for nothing", 0.0f, 0.5f, false, false, 1, 128},
        {"a transparent parent hides the child", 0.0f, 1, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* canvas = MakeCanvas();
        // The parent must draw nothing itself: an Image of its own would lie under the child, and
        // the expected values hold only for red over black.
        auto* parent = MakeNode("parent", canvas, {0, 0, 40, 30}, false);
        auto* parentGroup = parent->AddComponent<engine::CanvasGroup>();
        parentGroup->alpha = c.parentAlpha;
        parentGroup->SetEnabled(c.parentGroupEnabled);
        auto* child = Solid("child", parent, {5, 5, 10, 10}, {1, 0, 0, c.imageAlpha});
        auto* childGroup = child->AddComponent<engine::CanvasGroup>();
        childGroup->alpha = c.childAlpha;
        childGroup->ignoreParentGroups = c.childIgnoresParents;
        // One step of tolerance leaves room for rounding, as 0.5 * 255 = 127.5 lies between two
        // values.
        EXPECT_NEAR(PixelAt(Draw(), 10, 10)[0], c.expected, 1);
    }
}

TEST_F(UIRendererTest, LaterCanvasesSiblingsAndChildrenDrawOnTopAndHiddenOnesNotAtAll) {
    const Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};
    struct Case {
        const char* name;
        int firstOrder, secondOrder;
        bool hideTop, disableTopImage;
        Rgba expected;  // where all three overlap
    };
    // With equal orders the second canvas covers the first, so blue, the deepest child there, is
    // seen. Giving the first canvas order 1 brings its green above the whole second canvas. Hiding
    // redTop takes its blue child away with it and uncovers the plain red sibling, while disabling
    // only redTop's Image leaves blue drawn.
    const Case cases[] = {
        {"equal orders: scene order, then the child over its parent", 0, 0, false, false, kBlue},
        {"a higher order draws the first canvas on top", 1, 0, false, false, kGreen},
        {"an inactive object is not drawn", 0, 0, true, false, kRed},
        {"a disabled image is not drawn, its children are", 0, 0, false, true, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* first = MakeCanvas("first");
        first->GetComponent<engine::Canvas>()->sortingOrder = c.firstOrder;
        // All four squares cover the same area, so the pixel at (10, 10) shows whichever was drawn
        // last.
        Solid("green", first, {0, 0, 20, 20}, green);
        auto* second = MakeCanvas("second");
        second->GetComponent<engine::Canvas>()->sortingOrder = c.secondOrder;
        Solid("red", second, {0, 0, 20, 20}, red);
        auto* top = Solid("redTop", second, {0, 0, 20, 20}, red);
        Solid("blue", top, {0, 0, 20, 20}, blue);
        if (c.hideTop) top->SetActive(false);
        if (c.disableTopImage) top->GetComponent<engine::Image>()->SetEnabled(false);
        EXPECT_EQ(PixelAt(Draw(), 10, 10), c.expected);
    }
}

TEST_F(UIRendererTest, NodesPartlyOrWhollyOffTheFrameAreClippedToIt) {
    struct Case {
        const char* name;
        Rect area;
        int litPixels;
    };
    // From -5 to 5 only 0 to 5 is on the frame, both ways, which leaves 5 * 5 = 25 pixels. At the
    // other corner x runs from 35 to 40 and y from 25 to 30, again 25. A width of 0 lights nothing
    // even though the height is 5.
    const Case cases[] = {
        {"over the left and bottom edges", {-5, -5, 10, 10}, 25},
        {"over the right and top edges", {35, 25, 10, 10}, 25},
        {"larger than the frame", {-100, -100, 400, 400}, 40 * 30},
        {"wholly outside", {50, 50, 10, 10}, 0},
        {"zero size", {10, 10, 0, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        MakeNode("node", MakeCanvas(), c.area);
        EXPECT_EQ(LitBox(Draw(), kBlack).count, c.litPixels);
    }
}

TEST_F(UIRendererTest, EdgePixelsAHalfCoveredBlendByTheShareCovered) {
    // From x 2.5 to 7.5 and y 1 to 9.5: the first and last column and the top row are half in.
    MakeNode("node", MakeCanvas(), {2.5f, 1, 5, 8.5f});
    const auto& frame = Draw();
    // Rows 1 to 8 are covered over their full height, so only the sides blend here: half of 255 is
    // about 128. Column 8 begins past the right edge at 7.5 and must stay black.
    for (int y = 1; y < 9; ++y) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(PixelAt(frame, 2, y)[0], 128, 1);
        for (int x = 3; x < 7; ++x) EXPECT_EQ(PixelAt(frame, x, y), kWhite) << x;
        EXPECT_NEAR(PixelAt(frame, 7, y)[0], 128, 1);
        EXPECT_EQ(PixelAt(frame, 8, y), kBlack);
    }
    EXPECT_NEAR(PixelAt(frame, 4, 9)[0], 128, 1);
    // The corner pixel is half covered both ways, so a quarter of it is in: 0.25 * 255 gives about
    // 64.
    EXPECT_NEAR(PixelAt(frame, 2, 9)[0], 64, 1);
    EXPECT_EQ(PixelAt(frame, 4, 0), kBlack);
}

TEST_F(UIRendererTest, TexturesAreSampledThroughTheirWrapModeAndSpritesThroughTheirRect) {
    // A 2x1 texture, red then green; the node is 40 pixels wide, 10 per texel at uv width 2.
    auto texture = std::make_shared<engine::Texture2D>("strip");
    texture->width = 2;
    texture->height = 1;
    texture->pixels = {255, 0, 0, 255, 0, 255, 0, 255};
    const Rgba R{255, 0, 0, 255}, G{0, 255, 0, 255};
    struct Case {
        const char* name;
        engine::TextureWrapMode wrap;
        Rgba expected[4];  // at x = 5, 15, 25, 35
    };
    // The first 20 pixels show the texture once, red then green; the wrap mode decides the other
    // 20. Repeat starts again at red, clamp holds the last texel, green, and mirror runs
    // backwards, green then red.
    const Case cases[] = {
        {"repeat", engine::TextureWrapMode::Repeat, {R, G, R, G}},
        {"clamp", engine::TextureWrapMode::Clamp, {R, G, G, G}},
        {"mirror", engine::TextureWrapMode::Mirror, {R, G, G, R}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        texture->wrapMode = c.wrap;
        auto* object = MakeNode("raw", MakeCanvas(), {0, 0, 40, 10}, false);
        auto* raw = object->AddComponent<engine::RawImage>();
        raw->texture = texture;
        // A uv width of 2 reaches past the texture's right edge, which is what brings the wrap
        // mode into play.
        raw->uvRect = {0, 0, 2, 1};
        const auto& frame = Draw();
        // Pixel centres lie a twentieth of a texel off the texel centres: bilinear mixes in 5%.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(rendertest::Near(PixelAt(frame, 5 + 10 * i, 5), c.expected[i], 14))
                << i << ": " << rendertest::Show(PixelAt(frame, 5 + 10 * i, 5));
    }

    engine::Engine::Reset(engine::ClockKind::Virtual);
    auto sprite = std::make_shared<engine::Sprite>("right half");
    sprite->texture = texture;
    // In texels: the one-by-one square starting at x 1, which is the green texel. The texture
    // still has the wrap mode of the last case, mirror.
    sprite->rect = {1, 0, 1, 1};
    auto* image = MakeNode("sprite", MakeCanvas(), {0, 0, 40, 10})->GetComponent<engine::Image>();
    image->sprite = sprite;
    image->color = {1, 1, 1, 0.5f};
    const auto& frame = Draw();
    // The tint's alpha blends the sprite's green half over black; red never bleeds in.
    for (int x : {0, 20, 39}) EXPECT_EQ(PixelAt(frame, x, 5), (Rgba{0, 128, 0, 255})) << x;

    // A texture made non-readable, as downloaded icons and end cards are, draws all the same (it
    // is uploaded, not gone); it only cannot be read back.
    engine::Engine::Reset(engine::ClockKind::Virtual);
    // Has to come after the checks above, since it changes the texture the sprite shares with them
    // and the pixels are not put back.
    engine::ImageCodec::DropCpuCopy(*texture);
    image = MakeNode("uploaded", MakeCanvas(), {0, 0, 40, 10})->GetComponent<engine::Image>();
    image->sprite = sprite;
    const auto& uploaded = Draw();
    for (int x : {0, 20, 39}) EXPECT_EQ(PixelAt(uploaded, x, 5), (Rgba{0, 255, 0, 255})) << x;
    // An empty result is how EncodeToPNG reports a texture whose pixels can no longer be read.
    EXPECT_TRUE(engine::ImageCodec::EncodeToPNG(*texture).empty());
}

TEST_F(UIRendererTest, TextIsAlignedInItsRectangleAndBreaksIntoLines) {
    if (!renderer_.text().HasGlyph(nullptr, 'H')) GTEST_SKIP() << "no system font (fonts-dejavu-core) is installed";
    // Set once, before the loop, as the size stays through each reset. Text needs more room than
    // the fixture's 40 by 30.
    engine::Screen::SetSize(200, 100);
    struct Case {
        const char* name;
        engine::TextAnchor alignment;
        std::string text;
        // Which edges or middles of the rectangle the case checks; one left false is simply not
        // looked at.
        bool left, centreX, right, top, centreY, bottom;
    };
    using A = engine::TextAnchor;
    // The two-line case has to stay last: it compares its height with the one measured by the
    // single-line cases before it.
    const Case cases[] = {
        {"upper left", A::UpperLeft, "Hi", true, false, false, true, false, false},
        {"middle centre", A::MiddleCenter, "Hi", false, true, false, false, true, false},
        {"lower right", A::LowerRight, "Hi", false, false, true, false, false, true},
        {"upper centre, two lines", A::UpperCenter, "Hi\nHi", false, true, false, true, false, false},
    };
    // The edges used in the checks below come from here: left 20, right 20 + 160 = 180, bottom 10,
    // top 10 + 80 = 90, and the middle at (100, 50).
    const Rect area{20, 10, 160, 80};
    int oneLineHeight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* label = MakeNode("label", MakeCanvas(), area, false)->AddComponent<engine::Text>();
        label->text = c.text;
        label->fontSize = 20;
        label->alignment = c.alignment;
        auto box = LitBox(Draw(), kBlack);
        // An assertion rather than an expectation, because the box of a picture without lit pixels
        // says nothing about where the text is.
        ASSERT_GT(box.count, 0);
        const float middleX = (static_cast<float>(box.x0) + static_cast<float>(box.x1)) / 2;
        const float middleY = (static_cast<float>(box.y0) + static_cast<float>(box.y1)) / 2;
        if (c.left) {
            // The lit box holds the ink of the glyphs, not their advance or line height, so it may
            // start a little inside the rectangle. The vertical checks allow more, for the space a
            // line keeps above and below its letters.
            EXPECT_LE(std::abs(box.x0 - 20), 3);
        }
        if (c.right) {
            EXPECT_LE(std::abs(box.x1 - 180), 3);
        }
        if (c.centreX) {
            EXPECT_LE(std::abs(middleX - 100), 2);
        }
        if (c.top) {
            EXPECT_LE(90 - box.y1, 8);
        }
        if (c.bottom) {
            EXPECT_LE(box.y0 - 10, 8);
        }
        if (c.centreY) {
            EXPECT_LE(std::abs(middleY - 50), 4);
        }
        if (c.text == "Hi") oneLineHeight = box.height();
        else EXPECT_GT(box.height(), 2 * oneLineHeight) << "the second line goes below the first";
    }

    // A text wider than its rectangle wraps at a space into lines of its width.
    engine::Engine::Reset(engine::ClockKind::Virtual);
    auto* label = MakeNode("label", MakeCanvas(), {20, 10, 60, 80}, false)->AddComponent<engine::Text>();
    label->text = "wrap these words";
    label->fontSize = 16;
    auto box = LitBox(Draw(), kBlack);
    // The rectangle ends at 20 + 60 = 80; one more pixel is allowed for a soft glyph edge.
    EXPECT_LE(box.x1, 80 + 1);
    EXPECT_GT(box.height(), 30) << "more than one line";
}

TEST_F(UIRendererTest, ChineseTextFallsBackToACjkFont) {
    // 0x4E2D is the code point of the first character drawn below. Without a font that has it,
    // there is nothing to test.
    if (!renderer_.text().HasGlyph(nullptr, 0x4E2D)) GTEST_SKIP() << "no CJK font (fonts-wqy-microhei) is installed";
    engine::Screen::SetSize(200, 100);
    auto* label = MakeNode("label", MakeCanvas(), {0, 0, 200, 100}, false)->AddComponent<engine::Text>();
    label->text = "中文";
    label->fontSize = 30;
    label->alignment = engine::TextAnchor::MiddleCenter;
    auto box = LitBox(Draw(), kBlack);
    // Two characters side by side at size 30 must be wider than 40, which one character alone
    // would not reach.
    EXPECT_GT(box.width(), 40);
    EXPECT_GT(box.height(), 15);
}

// The scene mixes the kinds of content that take different paths through the renderer: plain and
// filled images, a group's opacity, Latin and Chinese text, a raw image and a line. A new kind of
// graphic should be added here too, or its allocations go unnoticed.
TEST_F(UIRendererTest, ASecondFrameOfTheSameTreeAllocatesNothing) {
    auto* canvas = MakeCanvas();
    Solid("back", canvas, {0, 0, 40, 30}, {0.2f, 0.3f, 0.4f, 1});
    auto* fill = MakeNode("fill", canvas, {5, 5, 20, 20})->GetComponent<engine::Image>();
    fill->type = engine::ImageType::Filled;
    fill->SetFillAmount(0.3f);
    auto* group = MakeNode("group", canvas, {0, 0, 40, 30}, false);
    group->AddComponent<engine::CanvasGroup>()->alpha = 0.5f;
    auto* label = MakeNode("label", group, {0, 0, 40, 30}, false)->AddComponent<engine::Text>();
    label->text = "Play 中";
    auto texture = std::make_shared<engine::Texture2D>();
    texture->width = texture->height = 1;
    texture->pixels = {10, 20, 30, 255};
    MakeNode("raw", canvas, {1, 1, 5, 5}, false)->AddComponent<engine::RawImage>()->texture = texture;
    auto* line = GameObject::Create("line", canvas)->AddComponent<engine::LineRenderer>();
    line->SetPositions({{0, 0, 0}, {30, 20, 0}});

    // The first frame may allocate, for example for buffers and glyphs, so it is drawn before
    // counting starts.
    Draw();
    rendertest::StartCountingAllocations();
    Draw();
    Draw();
    // Read the count before any other work: whatever allocates between start and stop is counted,
    // including the test's own code.
    EXPECT_EQ(rendertest::StopCountingAllocations(), 0);

    // The counter sees what the library allocates (a list of one canvas here).
    rendertest::StartCountingAllocations();
    EXPECT_EQ(engine::Canvas::RootCanvases().size(), 1u);
    EXPECT_GT(rendertest::StopCountingAllocations(), 0);
}

TEST_F(UIRendererTest, LinesAreDrawnUnderTheUiAndTheCameraClearsAndReworksThePicture) {
    // A camera at the origin with an orthographic size of 15: one world unit is one pixel here.
    auto* cameraObject = GameObject::Create("camera");
    auto* camera = cameraObject->AddComponent<engine::Camera>();
    camera->backgroundColor = {0, 0, 1, 1};
    // The orthographic size is half the visible height, so 15 spans the 30 rows. World (0, 0)
    // falls on pixel (20, 15).
    camera->orthographicSize = 15;
    auto* line = GameObject::Create("line")->AddComponent<engine::LineRenderer>();
    line->startWidth = line->endWidth = 4;
    line->startColor = line->endColor = {1, 0, 0, 1};
    // Runs across the whole width, from pixel 0 to 40. With a width of 4 about row 15 it covers
    // rows 13 to 16, so row 25 shows only background.
    line->SetPositions({{-20, 0, 0}, {20, 0, 0}});
    auto* canvas = MakeCanvas();
    // Crosses the line at the right, so that pixel (35, 15) tells which of the two is drawn later.
    Solid("cover", canvas, {30, 0, 10, 30}, {0, 1, 0, 1});

    const auto& frame = Draw();
    EXPECT_EQ(PixelAt(frame, 5, 15), (Rgba{255, 0, 0, 255})) << "on the line, at the screen's middle row";
    EXPECT_EQ(PixelAt(frame, 5, 25), (Rgba{0, 0, 255, 255})) << "the camera's background";
    EXPECT_EQ(PixelAt(frame, 35, 15), (Rgba{0, 255, 0, 255})) << "the UI over the line";

    // An image handler on the camera reworks its picture before the UI goes on.
    class Invert : public engine::Component, public engine::IRenderImageHandler {
    public:
        void OnRenderImage(const engine::RenderTarget& source, engine::RenderTarget& destination) override {
            destination = source;
            for (size_t i = 0; i < destination.pixels.size(); i += 4)
                for (size_t c = 0; c < 3; ++c) destination.pixels[i + c] = static_cast<uint8_t>(255 - destination.pixels[i + c]);
        }
    };
    cameraObject->AddComponent<Invert>();
    const auto& reworked = Draw();
    // The blue background (0, 0, 255) inverts to (255, 255, 0). The cover stays green, where an
    // inversion after the UI would have made it (255, 0, 255).
    EXPECT_EQ(PixelAt(reworked, 5, 25), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(PixelAt(reworked, 35, 15), (Rgba{0, 255, 0, 255}));
}

TEST_F(UIRendererTest, TheRenderSystemDrawsOnlyTheFramesAskedFor) {
    MakeNode("node", MakeCanvas(), {0, 0, 10, 10});
    auto& engine = engine::Engine::Instance();
    // FindSystem only looks, while System creates the system when there is none. This check
    // therefore has to come before the System call below.
    EXPECT_EQ(engine.FindSystem<engine::RenderSystem>(), nullptr) << "no system until someone wants a picture";
    auto& pictures = engine.System<engine::RenderSystem>();
    int drawn = 0, starts = 0;
    pictures.AddFrameDrawnHandler([&](const engine::RenderTarget& frame) {
        ++drawn;
        EXPECT_EQ(frame.width, 40);
    });
    pictures.AddFrameStartHandler([&] { ++starts; });
    engine.RunFrames(3);
    EXPECT_EQ(pictures.framesDrawn(), 0u);
    // One request is good for one picture: of the three frames that follow, a single one is drawn.
    pictures.RequestFrame();
    engine.RunFrames(3);
    EXPECT_EQ(drawn, 1);
    pictures.SetContinuous(true);
    engine.RunFrames(3);
    // The one requested picture plus three continuous ones.
    EXPECT_EQ(drawn, 4);
    // The start handler runs on every engine frame, drawn or not: three runs of three frames make
    // 9 starts against 4 pictures.
    EXPECT_EQ(starts, 9);
    EXPECT_EQ(PixelAt(pictures.frame(), 5, 5), kWhite);
}

} // namespace
