/*
 * Tests engine pieces used by UI and scenes: pointer input, screen positions, size fitting, bound
 * event calls, components read from JSON, line positions and image passes. The fixture supplies a
 * canvas and an event system; the tests add objects and call them directly or let a frame run.
 * Small components defined here act as witnesses: one records calls made by name, one carries
 * events a scene can bind, and one changes pixels so that a pass differs from a copy. The first
 * two are registered under names, which is how the JSON refers to them.
 */
#include "UITestSupport.h"

#include "engine/assets/Material.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/physics/PolygonCollider2D.h"
#include "engine/render/Camera.h"
#include "engine/render/Graphics.h"
#include "engine/render/LineRenderer.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/LayoutElement.h"
#include "engine/ui/UIEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using engine::GameObject;
using engine::Vector2;
using nlohmann::json;

// Canvas and event system are made anew for each test, after the base set-up. Pointers are fed in
// through `system`, and UI nodes hang under `canvas`.
class EnginePiecesTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        canvas = MakeCanvas();
        system = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    }
    GameObject* canvas = nullptr;
    engine::EventSystem* system = nullptr;
};

TEST_F(EnginePiecesTest, InputReadsTheLiveEventSystemsPointers) {
    MakeNode("Panel", canvas, {0, 0, 200, 200});
    // Nothing seen yet.
    EXPECT_EQ(engine::Input::touchCount(), 0);
    EXPECT_EQ(engine::Input::mousePosition(), (Vector2{0, 0}));

    // Fingers only: the primary pointer is the lowest finger down.
    system->PointerDown({500, 500}, 3);
    system->PointerDown({100, 100}, 1);
    ASSERT_EQ(engine::Input::touchCount(), 2);
    // Touches are ordered by finger id and not by arrival: finger 3 came down first, yet finger 1
    // is at index 0.
    EXPECT_EQ(engine::Input::GetTouch(0).fingerId, 1);
    EXPECT_EQ(engine::Input::GetTouch(1).fingerId, 3);
    // An index past the end gives a default touch with finger id 0 instead of failing.
    EXPECT_EQ(engine::Input::GetTouch(5).fingerId, 0);
    EXPECT_EQ(engine::Input::mousePosition(), (Vector2{100, 100}));
    system->PointerMove({110, 120}, 1);
    EXPECT_EQ(engine::Input::GetTouch(0).position, (Vector2{110, 120}));
    // The delta is the way from (100, 100) to (110, 120).
    EXPECT_EQ(engine::Input::GetTouch(0).deltaPosition, (Vector2{10, 20}));
    // Finger 1 is inside the 200 by 200 panel; finger 3 at (500, 500) is beside it.
    EXPECT_TRUE(engine::Input::IsPointerOverUI(1));
    EXPECT_FALSE(engine::Input::IsPointerOverUI(3));

    // A lifted finger is no touch; the mouse, once seen, is the primary pointer.
    system->PointerUp({110, 120}, 1);
    EXPECT_EQ(engine::Input::touchCount(), 1);
    // With finger 1 lifted, finger 3 is the lowest one down, so the primary position jumps to it.
    EXPECT_EQ(engine::Input::mousePosition(), (Vector2{500, 500}));
    // A call without an id moves the mouse, which takes over as primary pointer although finger 3
    // is still down.
    system->PointerMove({700, 10});
    EXPECT_EQ(engine::Input::mousePosition(), (Vector2{700, 10}));
    EXPECT_FALSE(engine::Input::IsPointerOverUI());

    // Without a live event system there are no pointers.
    system->SetEnabled(false);
    EXPECT_EQ(engine::Input::touchCount(), 0);
    EXPECT_FALSE(engine::Input::IsPointerOverUI(3));
}

TEST_F(EnginePiecesTest, ScreenSpaceHitsHaveNoEventCamera) {
    GameObject* panel = MakeNode("Panel", canvas, {0, 0, 200, 200});
    system->PointerDown({50, 50});
    const engine::PointerEventData* data = system->pointer(engine::EventSystem::kMousePointer);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->pointerPressRaycast.object(), panel);
    // An id of 0 means no camera: a hit on a screen-space canvas has none through which points
    // would need converting.
    EXPECT_EQ(data->pressEventCamera().id(), 0u);
    EXPECT_EQ(data->enterEventCamera().id(), 0u);
}

TEST_F(EnginePiecesTest, WorldPositionsOfUINodesAreScreenPixels) {
    canvas->GetComponent<engine::CanvasScaler>()->referenceResolution = {500, 400};  // factor 2
    // Called by hand so that the new scale factor is in force without running a frame.
    canvas->GetComponent<engine::Canvas>()->LateUpdate();
    GameObject* panel = MakeNode("Panel", canvas, {10, 20, 100, 50});
    auto* node = panel->GetComponent<engine::RectTransform>();
    // The pivot (bottom-left) of the panel sits 10, 20 canvas units from the canvas's corner.
    Vector2 onScreen = node->LocalToScreenPoint({0, 0});
    EXPECT_NEAR(panel->position().x, onScreen.x, 1e-3f);
    EXPECT_NEAR(panel->position().y, onScreen.y, 1e-3f);
    EXPECT_NEAR(onScreen.x, 20, 1e-3f);
    EXPECT_NEAR(onScreen.y, 40, 1e-3f);

    // Moving it in world space moves it on the screen, and the layout takes that over.
    panel->SetPosition({300, 400, 0});
    // The factor of 2 turns the 100 by 50 node into 200 by 100 pixels. The anchored position goes
    // the other way: 300 pixels are 150 canvas units.
    uitest::ExpectRect(node->screenRect(), {300, 400, 200, 100});
    EXPECT_NEAR(node->anchoredPosition().x, 150, 1e-3f);

    // The conversion is first shown to work, so the empty result below comes from the scale: with
    // x scaled to 0 the transform has no inverse and no local point exists.
    EXPECT_FALSE(node->TryScreenToLocalPoint({0, 0}) == std::nullopt);
    panel->localScale = {0, 1, 1};
    EXPECT_EQ(node->TryScreenToLocalPoint({0, 0}), std::nullopt);
}

TEST_F(EnginePiecesTest, ContentSizeFitterSizesTheNodeToItsLayoutElement) {
    GameObject* cell = MakeNode("Cell", canvas, {0, 0, 10, 10});
    auto* element = cell->AddComponent<engine::LayoutElement>();
    element->preferredWidth = 120;
    element->preferredHeight = 40;
    element->minHeight = 60;  // a preferred size is never below the minimum
    auto* fitter = cell->AddComponent<engine::ContentSizeFitter>();
    auto* node = cell->GetComponent<engine::RectTransform>();
    // Unconstrained axes keep their size.
    EXPECT_EQ(node->sizeDelta(), (Vector2{10, 10}));
    fitter->horizontalFit = engine::FitMode::PreferredSize;
    fitter->verticalFit = engine::FitMode::PreferredSize;
    // Fit applies the sizes at once, without a frame: the width becomes 120 and the height the
    // larger of 40 and 60.
    fitter->Fit();
    EXPECT_EQ(node->sizeDelta(), (Vector2{120, 60}));

    // Stretched anchors keep what the parent adds; a later change lands by the end of the frame.
    node->SetAnchors({0, 0}, {0.5f, 0});
    // Fit is not called after this change, so the frame has to pick up the new width by itself.
    element->preferredWidth = 600;
    engine::Engine::Instance().Frame();
    // `rect` is the full size, while sizeDelta is what remains after the anchors' share: 600 - 0.5
    // * 1000 = 100.
    EXPECT_NEAR(node->rect().width, 600, 1e-3f);
    EXPECT_NEAR(node->sizeDelta().x, 100, 1e-3f);  // half of the 1000-unit canvas comes from the anchors
}

// Writes down the calls it receives as text, in order, so a test can compare which method ran and
// with what argument. The methods take an int, nothing and a string, which shows how a call is
// matched by type.
class Counter : public engine::Component {
public:
    std::vector<std::string> calls;
    void SetCount(int value) { calls.push_back("SetCount " + std::to_string(value)); }
    void Refresh() { calls.push_back("Refresh"); }
    void Rename(const std::string& name) { calls.push_back("Rename " + name); }
};
// Registration lets the JSON create the component by this name, and lets bound calls find the
// methods listed below by theirs.
HUBKIT_REGISTER_COMPONENT(Counter, "EnginePiecesTest.Counter");
HUBKIT_REGISTER_ACTION(Counter, SetCount);
HUBKIT_REGISTER_ACTION(Counter, Refresh);
HUBKIT_REGISTER_ACTION(Counter, Rename);

// An event component whose field a scene binds.
class IntEventHolder : public engine::Component {
public:
    engine::UIEvent<int> onValue;
    engine::UIEvent<> onPlain;
    // Keys are checked first because operator[] on a const json is undefined for a missing key. A
    // field that is left out leaves its event as it was.
    void Deserialize(const json& fields, engine::SceneReader& reader) override {
        if (fields.contains("onValue")) onValue.Deserialize(fields["onValue"], reader);
        if (fields.contains("onPlain")) onPlain.Deserialize(fields["onPlain"], reader);
    }
};
HUBKIT_REGISTER_COMPONENT(IntEventHolder, "EnginePiecesTest.IntEventHolder");

TEST_F(EnginePiecesTest, BoundCallsOfAnArgumentEventGetTheArgument) {
    json description = json::parse(R"({"name": "Page", "components": [
        {"type": "EnginePiecesTest.Counter"},
        {"type": "EnginePiecesTest.IntEventHolder", "fields": {
            "onValue": [{"target": {"ref": ""}, "method": "SetCount"},
                        {"target": {"ref": ""}, "method": "Refresh"},
                        {"target": {"ref": ""}, "method": "Rename"},
                        {"target": {"ref": ""}, "method": "Missing"}],
            "onPlain": [{"target": {"ref": ""}, "method": "Refresh"}]}}]})");
    GameObject* page = engine::SceneReader::BuildObject(description, nullptr, nullptr);
    auto* counter = page->GetComponent<Counter>();
    auto* holder = page->GetComponent<IntEventHolder>();
    int heard = 0;
    // A listener added in code runs alongside the four bound calls and gets the same 7; the two
    // bindings that cannot run must not hold it up.
    holder->onValue.AddListener([&heard](int value) { heard = value; });

    holder->onValue.Invoke(7);
    // The int goes to the method taking an int; a method without an argument still runs; one
    // taking another type cannot be called with an int, and is told like a missing one.
    EXPECT_EQ(counter->calls, (std::vector<std::string>{"SetCount 7", "Refresh"}));
    EXPECT_EQ(heard, 7);
    // One warning is for Rename, which takes a string, and one for Missing.
    EXPECT_EQ(log.Count(engine::LogType::Warning, "has no component with the method"), 2);

    counter->calls.clear();
    holder->onPlain.Invoke();
    EXPECT_EQ(counter->calls, (std::vector<std::string>{"Refresh"}));
    // A no-argument invoke never reaches the one-argument form.
    EXPECT_FALSE(engine::UIActions::Invoke(*page, "SetCount"));
    // Wrapped in std::string because a bare literal would be passed as a const char*, which is
    // another type than the one Rename takes.
    EXPECT_TRUE(engine::UIActions::Invoke(*page, "Rename", std::string("x")));
    EXPECT_EQ(counter->calls.back(), "Rename x");
}

TEST_F(EnginePiecesTest, ShapesLinesAndCamerasAreReadFromADescription) {
    auto material = std::make_shared<engine::Material>("Pipe");
    json description = json::parse(R"({"name": "Shape", "components": [
        {"type": "PolygonCollider2D", "fields": {"points": [[0, 0], [1, 0], [0, 1]], "offset": [2, 3]}},
        {"type": "LineRenderer", "fields": {"startWidth": 0.5, "endWidth": 0.25, "useWorldSpace": false,
            "loop": true, "textureMode": "Tile", "sortingOrder": 20, "positions": [[1, 2, 3], [4, 5]],
            "material": {"asset": "pipe"}}},
        {"type": "Camera", "fields": {"depth": 2, "orthographic": false, "orthographicSize": 3,
            "backgroundColor": [0.5, 0.5, 0.5, 1]}}]})");
    // The third argument turns an asset key into an asset and gives null for keys other than
    // "pipe". The line must end up with this very Material, as the later check compares pointers.
    GameObject* shape = engine::SceneReader::BuildObject(
        description, nullptr, [&](const std::string& key) -> std::shared_ptr<engine::Asset> {
            return key == "pipe" ? material : nullptr;
        });
    auto* collider = shape->GetComponent<engine::PolygonCollider2D>();
    ASSERT_NE(collider, nullptr);
    EXPECT_EQ(collider->points, (std::vector<Vector2>{{0, 0}, {1, 0}, {0, 1}}));
    EXPECT_EQ(collider->offset, (Vector2{2, 3}));
    auto* line = shape->GetComponent<engine::LineRenderer>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->startWidth, 0.5f);
    EXPECT_EQ(line->endWidth, 0.25f);
    EXPECT_FALSE(line->useWorldSpace);
    EXPECT_TRUE(line->loop);
    EXPECT_EQ(line->textureMode, engine::LineTextureMode::Tile);
    EXPECT_EQ(line->sortingOrder, 20);
    // The second position was given two numbers, so its z is filled with 0.
    EXPECT_EQ(line->positions(), (std::vector<engine::Vector3>{{1, 2, 3}, {4, 5, 0}}));
    EXPECT_EQ(line->material, material);
    auto* camera = shape->GetComponent<engine::Camera>();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->depth, 2);
    EXPECT_FALSE(camera->orthographic);
    // Holds as long as no other camera is alive; one left over from elsewhere would break it.
    EXPECT_EQ(engine::Camera::AllCameras(), (std::vector<engine::Camera*>{camera}));

    // A shape that is not a list of points is told and leaves the field alone.
    log.Clear();
    engine::SceneReader::BuildObject(
        json::parse(R"({"name": "Bad", "components": [{"type": "PolygonCollider2D", "fields": {"points": [[0], 3]}}]})"),
        nullptr, nullptr);
    // The whole value gets one warning although both entries are bad: [0] lacks a second number
    // and 3 is no list.
    EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(EnginePiecesTest, LinePositionsOutsideTheCountAreIgnored) {
    auto* line = GameObject::Create("Line")->AddComponent<engine::LineRenderer>();
    // The count sets the number of positions, and SetPosition does not extend it. With a count of
    // 2 the valid indices are 0 and 1, and a position not yet set is zero.
    line->SetPositionCount(2);
    line->SetPosition(1, {1, 1, 1});
    line->SetPosition(2, {9, 9, 9});
    line->SetPosition(-1, {9, 9, 9});
    EXPECT_EQ(line->positions(), (std::vector<engine::Vector3>{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(line->GetPosition(5), (engine::Vector3{}));
    // A negative count is taken as 0 and empties the line.
    line->SetPositionCount(-3);
    EXPECT_EQ(line->positionCount(), 0);
}

// Makes a picture one pixel high from four bytes a pixel, so the byte count should be a multiple
// of 4. The width is worked out before the vector is moved from.
engine::RenderTarget Picture(std::vector<uint8_t> pixels) {
    engine::RenderTarget picture(static_cast<int>(pixels.size() / 4), 1);
    picture.pixels = std::move(pixels);
    return picture;
}

// Adds a constant to every channel: a pass that tells itself from a copy.
class Brighten : public engine::Component, public engine::IRenderImageHandler {
public:
    uint8_t amount = 1;
    // Writes the pixels and leaves the destination's width and height as they came. Sums wrap at
    // 256, so 250 + 10 would give 4; the values used below stay under that.
    void OnRenderImage(const engine::RenderTarget& source, engine::RenderTarget& destination) override {
        destination.pixels = source.pixels;
        for (auto& p : destination.pixels) p = static_cast<uint8_t>(p + amount);
    }
};

TEST_F(EnginePiecesTest, TheImagePassChainsTheCamerasHandlersInOrder) {
    GameObject* object = GameObject::Create("Camera");
    auto* camera = object->AddComponent<engine::Camera>();
    engine::RenderTarget frame = Picture({10, 20, 30, 40});
    camera->Render(frame);
    EXPECT_EQ(frame.pixels, (std::vector<uint8_t>{10, 20, 30, 40}));  // no handler: untouched

    object->AddComponent<Brighten>()->amount = 1;
    auto* second = object->AddComponent<Brighten>();
    second->amount = 100;
    camera->Render(frame);
    // The first handler's output is the second one's input, and the result lands back in `frame`:
    // 10 + 1 + 100 = 111.
    EXPECT_EQ(frame.pixels, (std::vector<uint8_t>{111, 121, 131, 141}));
    second->SetEnabled(false);
    // The frame still holds the last result and the second handler is off, so 111 becomes 112.
    camera->Render(frame);
    EXPECT_EQ(frame.pixels, (std::vector<uint8_t>{112, 122, 132, 142}));
}

TEST_F(EnginePiecesTest, BlitCopiesWithoutAMaterialAndRunsTheShaderPassWithOne) {
    // Eight bytes make two pixels. The destination starts at 1 by 1, so the blit has to resize it.
    engine::RenderTarget source = Picture({1, 2, 3, 4, 5, 6, 7, 8});
    engine::RenderTarget destination(1, 1);
    engine::Graphics::Blit(source, destination);
    EXPECT_EQ(destination.width, 2);
    EXPECT_EQ(destination.pixels, source.pixels);

    engine::Material material("Invert");
    material.shader = "Test/Invert";
    // No pass for the shader: a copy.
    engine::Graphics::Blit(source, destination, &material);
    EXPECT_EQ(destination.pixels, source.pixels);
    // Passes are found by the material's shader name. This one indexes `to` over the length of
    // `from`, so the target must have its size before the pass runs.
    engine::Graphics::SetShaderPass("Test/Invert", [](const engine::Texture2D& from, engine::Texture2D& to,
                                                      const engine::Material& used) {
        for (size_t i = 0; i < from.pixels.size(); ++i)
            to.pixels[i] = static_cast<uint8_t>(static_cast<int>(used.GetFloat("_Base")) - from.pixels[i]);
    });
    // The pass reads this value when it runs: with 10, the byte 1 becomes 9 and 8 becomes 2.
    material.SetFloat("_Base", 10);
    engine::Graphics::Blit(source, destination, &material);
    EXPECT_EQ(destination.pixels, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    // A blit onto its own source works on a copy.
    engine::Graphics::Blit(source, source, &material);
    // The source still held 1 to 8 until this blit, so it ends up equal to the destination of the
    // one before.
    EXPECT_EQ(source.pixels, destination.pixels);
    // The table of passes is static and would carry this one into later tests; a null function
    // removes it.
    engine::Graphics::SetShaderPass("Test/Invert", nullptr);
    EXPECT_FALSE(engine::Graphics::HasShaderPass("Test/Invert"));
}

} // namespace
