/*
 * Runs small UI components frame by frame on the virtual clock and checks what they leave behind:
 * a collider outline that takes its look from an asset bundle, a camera effect that puts the
 * rendered picture through a material, timed destruction, and two message helpers that outlive
 * scene changes. The fixture points the application's data paths at a temporary folder, and the
 * line tests write their bundle there before a line asks for it. The line's shape is ready at
 * once, but its material comes with a bundle that loads over later frames, hence the extra frames
 * before the look is checked. The last test builds the components from a JSON description instead.
 */
#include "UITestSupport.h"
#include "assets/BundleTestSupport.h"

#include "engine/assets/AssetBundleWriter.h"
#include "engine/physics/PolygonCollider2D.h"
#include "engine/render/Camera.h"
#include "engine/render/Graphics.h"
#include "engine/render/LineRenderer.h"
#include "engine/render/RadialBlur.h"
#include "engine/scene/SceneManager.h"
#include "engine/time/Time.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/PoolManager.h"
#include "hub/ui/AnimFrame.h"
#include "hub/ui/IPointerListener.h"
#include "hub/ui/AutoDestroyObject.h"
#include "hub/ui/CameraEffect.h"
#include "hub/ui/GlobalMessageManager.h"
#include "hub/ui/LineDrawer.h"
#include "hub/ui/MessengerHelper.h"
#include "hub/util/Messenger.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using engine::Vector2;
using engine::Vector3;
using nlohmann::json;

// Reads in binary mode, so the PNG bytes arrive unchanged. A file that cannot be opened gives an
// empty string rather than an error.
std::string ReadSample(const std::string& relative) {
    std::ifstream in(fs::path(HUBKIT_SOURCE_DIR) / "samples/sampleapp-bundles" / relative, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Scenes, application paths and the message bus are process-wide, so SetUp and TearDown both clear
// scenes and bus around a test. One test also calls the pair by hand between its cases, so they
// have to stay repeatable.
class VisualComponentsTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        // A random number in the name keeps test processes that run side by side out of each
        // other's folders. The path is only chosen here; the folder appears when a test writes
        // into it.
        dir_ = fs::temp_directory_path() / ("hubkit-visual-" + std::to_string(std::random_device()()));
        engine::SceneManager::Clear();
        engine::Application::Reset();
        engine::Application::SetPersistentDataPath((dir_ / "data").string());
        engine::Application::SetStreamingAssetsPath((dir_ / "streaming").string());
        hub::Messenger::Cleanup();
    }
    void TearDown() override {
        // The engine goes first: its reset disables components that are still alive, and those may
        // still use the bus and the scenes cleared below.
        UIFixture::TearDown();
        engine::SceneManager::Clear();
        hub::Messenger::Cleanup();
        std::error_code ec;
        // The overload with an error code does not throw when removal fails, and a folder that was
        // never made counts as nothing to remove.
        fs::remove_all(dir_, ec);
    }

    // The main app's UI texture bundle, from the sample's own texture and material; the texture
    // is written clamped, so the drawer's switch to repeat shows.
    void UITextureBundle(bool withTexture = true, bool withMaterial = true) {
        engine::AssetBundleWriter bundle("mainapp_ui_texture.abpack");
        if (withTexture)
            bundle.Add("line", engine::BundleAssetType::Texture, ReadSample("textures/line.png"), ".png",
                       {{"wrapMode", "clamp"}});
        if (withMaterial) {
            json pipe = json::parse(ReadSample("materials/Custom_Pipe.json"));
            // Without this the material would name a texture that its bundle does not hold.
            if (!withTexture) pipe.erase("mainTexture");
            bundle.Add("Custom_Pipe", engine::BundleAssetType::Material, pipe.dump(), ".json");
        }
        // A filler asset for the case with neither part, so that the test still has a bundle that
        // loads and merely lacks the look.
        if (!withTexture && !withMaterial) bundle.Add("other", engine::BundleAssetType::Text, "x", ".txt");
        bundletest::WriteFile(dir_ / "streaming/mainapp/mainapp_ui_texture.abpack", *bundle.Write());
        // The manifest lies in the bundle's own folder under the folder's name, and lists that one
        // bundle.
        bundletest::WriteFile(dir_ / "streaming/mainapp/mainapp",
                              bundletest::ManifestBundle("mainapp", {{"mainapp_ui_texture.abpack", {}}}));
    }

    // The object owns the collider; the returned pointer is only good while the object lives.
    engine::PolygonCollider2D* Shape(GameObject* object, std::vector<Vector2> points) {
        auto* shape = object->AddComponent<engine::PolygonCollider2D>();
        shape->points = std::move(points);
        return shape;
    }

    // The capture is a member of the base fixture, so lines logged during SetUp are included.
    std::vector<std::string> errors() const { return log.Lines(engine::LogType::Error); }
    fs::path dir_;
};

TEST_F(VisualComponentsTest, ATriangleGetsAClosedTiledLineWithTheBundlesLook) {
    UITextureBundle();
    GameObject* object = GameObject::Create("Triangle");
    Shape(object, {{0, 0}, {1, 0}, {0, 1}});
    auto* drawer = object->AddComponent<hub::LineDrawer>();
    // One frame is enough for Start, which finds the collider and adds the line renderer. The
    // material is not looked at yet, because the bundle is still to load.
    engine::Engine::Instance().Frame();  // Start
    EXPECT_NE(drawer->pColider.Get(), nullptr);
    auto* line = object->GetComponent<engine::LineRenderer>();
    ASSERT_NE(line, nullptr);
    // Three corners give four positions: the first is repeated at the end to close the outline,
    // and z is 0 throughout.
    EXPECT_EQ(line->positions(), (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(line->startWidth, 0.035f);
    EXPECT_EQ(line->endWidth, 0.035f);
    // The positions are the collider's own local points, so the line has to be drawn in the
    // object's space to move with it.
    EXPECT_FALSE(line->useWorldSpace);
    EXPECT_EQ(line->textureMode, engine::LineTextureMode::Tile);
    EXPECT_EQ(line->sortingOrder, 20);

    engine::Engine::Instance().RunFrames(5);
    ASSERT_NE(line->material, nullptr);
    auto bundle = hub::AssetBundleManager::Instance()->GetAssetBundle(hub::LineDrawer::kBundle);
    ASSERT_NE(bundle, nullptr);
    auto pipe = bundle->LoadAsset<engine::Material>("Custom_Pipe");
    auto texture = bundle->LoadAsset<engine::Texture2D>("line");
    // A copy of the pipe material, so changing the line's look leaves the bundle's alone.
    EXPECT_NE(line->material, pipe);
    EXPECT_EQ(line->material->shader, "Custom/Pipe");
    EXPECT_EQ(line->material->GetFloat("_Speed"), 1.0f);
    // Unlike the material, the texture is not copied: it is the bundle's own object, so the switch
    // from clamp to repeat shows on the texture loaded here.
    EXPECT_EQ(line->material->mainTexture, texture);
    EXPECT_EQ(texture->wrapMode, engine::TextureWrapMode::Repeat);
}

// What the bundle holds, and whether the missing part is worth a warning.
struct LookCase {
    const char* what;
    bool texture, material;
    bool warned;
};

TEST_F(VisualComponentsTest, WithoutTheTextureOrItsMaterialTheLineKeepsTheDefaultLook) {
    // Only a texture that lacks its material warns; without the texture the drawer keeps quiet,
    // whether or not the material is there. The warning case stands last because the loop does not
    // clear the captured log, so a warning would still be counted in the cases after it.
    const LookCase cases[] = {
        {"no texture", false, true, false},
        {"neither", false, false, false},
        {"texture without its material", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case on a fresh engine and a new folder, so the bundle of the case before is
        // not found again. The order matters: TearDown removes the folder in dir_ before SetUp
        // puts a new path there. The framework's own TearDown then pairs with the last SetUp.
        TearDown();
        SetUp();
        UITextureBundle(c.texture, c.material);
        GameObject* object = GameObject::Create("Shape");
        // The static call draws without a LineDrawer component on the object. Four corners and the
        // closing point make the five positions expected below.
        hub::LineDrawer::DrawPolygonCollider(Shape(object, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}), object);
        engine::Engine::Instance().RunFrames(5);
        // Shows that the bundle did arrive, so the missing material below is the drawer's choice
        // and not a load still under way.
        ASSERT_NE(hub::AssetBundleManager::Instance()->GetAssetBundle(hub::LineDrawer::kBundle), nullptr);
        auto* line = object->GetComponent<engine::LineRenderer>();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->positionCount(), 5);
        EXPECT_EQ(line->material, nullptr);
        EXPECT_EQ(!warnings().empty(), c.warned);
    }
}

TEST_F(VisualComponentsTest, ShapesWithoutPointsOrALineGoneBeforeItsLookAreHarmless) {
    UITextureBundle();
    // No points: a line without positions rather than a closing point that does not exist.
    GameObject* empty = GameObject::Create("Empty");
    hub::LineDrawer::DrawPolygonCollider(Shape(empty, {}), empty);
    EXPECT_EQ(empty->GetComponent<engine::LineRenderer>()->positionCount(), 0);
    // No shape at all: nothing is added.
    GameObject* bare = GameObject::Create("Bare");
    // This object has no collider for the drawer to find. Its Start runs in the frames below,
    // which is why the check for a line comes after them.
    bare->AddComponent<hub::LineDrawer>();
    hub::LineDrawer::DrawPolygonCollider(nullptr, nullptr);
    // The line is destroyed while its bundle loads.
    GameObject* brief = GameObject::Create("Brief");
    hub::LineDrawer::DrawPolygonCollider(Shape(brief, {{0, 0}, {1, 1}}), brief);
    // Immediate mode destroys the object inside this call, before a frame has run, so the load
    // finishes with its line already gone.
    GameObject::Destroy(brief, engine::DestroyMode::Immediate);
    engine::Engine::Instance().RunFrames(5);
    EXPECT_EQ(bare->GetComponent<engine::LineRenderer>(), nullptr);
    // The load itself completes although the line that asked for it no longer exists.
    EXPECT_NE(hub::AssetBundleManager::Instance()->GetAssetBundle(hub::LineDrawer::kBundle), nullptr);
}

// Two RGBA pixels of one byte per channel. The colour values all differ, so swapped pixels or
// channels would show in a comparison.
engine::RenderTarget Picture() {
    engine::RenderTarget picture(2, 1);
    picture.pixels = {10, 20, 30, 255, 40, 50, 60, 255};
    return picture;
}

TEST_F(VisualComponentsTest, CameraEffectPassesThePictureUnchangedWithoutAMaterial) {
    GameObject* object = GameObject::Create("Camera");
    auto* camera = object->AddComponent<engine::Camera>();
    object->AddComponent<hub::CameraEffect>();
    engine::RenderTarget frame = Picture();
    camera->Render(frame);
    EXPECT_EQ(frame.pixels, Picture().pixels);
}

// A shader pass registered by the test stands in for the blur. It records the settings it receives
// and halves each byte, which proves both that the values reach the material and that the pass's
// output ends up in the camera's picture.
TEST_F(VisualComponentsTest, CameraEffectHandsItsSettingsToTheBlurMaterial) {
    GameObject* object = GameObject::Create("Camera");
    auto* camera = object->AddComponent<engine::Camera>();
    auto* effect = object->AddComponent<hub::CameraEffect>();
    effect->_material = std::make_shared<engine::Material>("Blur");
    effect->_material->shader = "Test/RadialBlur";
    effect->blurFactor = 3;
    effect->blurCenter = {0.25f, 0.75f};
    std::vector<float> seen;
    engine::Graphics::SetShaderPass("Test/RadialBlur", [&](const engine::Texture2D& from, engine::Texture2D& to,
                                                            const engine::Material& material) {
        auto center = material.GetVector("_BlurCenter");
        seen = {material.GetFloat("_BlurFactor"), center[0], center[1], center[2], center[3]};
        for (size_t i = 0; i < from.pixels.size(); ++i) to.pixels[i] = static_cast<uint8_t>(from.pixels[i] / 2);
    });
    engine::RenderTarget frame = Picture();
    camera->Render(frame);
    // The pass holds references to locals of this test, so it has to be taken out again before
    // they go out of scope.
    engine::Graphics::SetShaderPass("Test/RadialBlur", nullptr);
    // The two-part centre arrives as a vector of four, filled up with zeros.
    EXPECT_EQ(seen, (std::vector<float>{3, 0.25f, 0.75f, 0, 0}));
    // Halving is integer division: 10 becomes 5, and the alpha of 255 becomes 127.
    EXPECT_EQ(frame.pixels, (std::vector<uint8_t>{5, 10, 15, 127, 20, 25, 30, 127}));
}

// The software renderer's radial blur, through the component as content uses it: each pixel is
// averaged over eight samples on its way to the centre. Left half black, right half white, centre
// at the boundary: at full strength every black pixel's last sample is the first white column,
// so it becomes an eighth white; white pixels only see white.
TEST_F(VisualComponentsTest, CameraEffectBlursThePictureTowardsItsCentre) {
    GameObject* object = GameObject::Create("Camera");
    auto* camera = object->AddComponent<engine::Camera>();
    auto* effect = object->AddComponent<hub::CameraEffect>();
    effect->_material = std::make_shared<engine::Material>("Blur");
    effect->_material->shader = std::string(engine::kRadialBlurShader);
    effect->blurCenter = {0.5f, 0.5f};
    // The right half is set to 255 in all four channels, the left half only in alpha. The left
    // half's colours are left as the new target has them, which the expected values take to be 0.
    auto halves = [] {
        engine::RenderTarget picture(8, 1);
        for (int x = 4; x < 8; ++x)
            for (int c = 0; c < 4; ++c) picture.pixels[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] = 255;
        for (int x = 0; x < 4; ++x) picture.pixels[static_cast<size_t>(x) * 4 + 3] = 255;
        return picture;
    };
    // The picture is grey, so one channel speaks for all three colours. The values are widened to
    // int, so a failure prints numbers and not characters.
    auto reds = [](const engine::RenderTarget& picture) {
        std::vector<int> red;
        for (size_t i = 0; i < picture.pixels.size(); i += 4) red.push_back(picture.pixels[i]);
        return red;
    };
    struct Case {
        float factor;
        std::vector<int> red;
    };
    // At factor 10 one white sample in eight gives 255 / 8 = 31.875, rounded to 32. A factor that
    // is not a number leaves the picture as factor 0 does.
    for (const Case& c : {Case{10, {32, 32, 32, 32, 255, 255, 255, 255}},
                          // A tenth of the way: only the black pixel next to the white ones reaches it.
                          Case{1, {0, 0, 0, 0, 255, 255, 255, 255}},
                          Case{0, {0, 0, 0, 0, 255, 255, 255, 255}},
                          Case{std::nanf(""), {0, 0, 0, 0, 255, 255, 255, 255}}}) {
        SCOPED_TRACE(c.factor);
        effect->blurFactor = c.factor;
        engine::RenderTarget frame = halves();
        camera->Render(frame);
        EXPECT_EQ(reds(frame), c.red);
        for (size_t i = 3; i < frame.pixels.size(); i += 4) EXPECT_EQ(frame.pixels[i], 255) << "alpha stays";
    }
    // Towards a centre at the right end, the white half pulls nothing black in; the black half's
    // pixels nearest the boundary take in the most white.
    effect->blurFactor = 10;
    effect->blurCenter = {1.0f, 0.5f};
    engine::RenderTarget frame = halves();
    camera->Render(frame);
    const auto red = reds(frame);
    // The exact values are left open here; what must hold is that brightness does not fall from
    // left to right.
    EXPECT_TRUE(std::is_sorted(red.begin(), red.end())) << ::testing::PrintToString(red);
    EXPECT_EQ(red.back(), 255);
    // Pixel 3 is the last of the black half, so it must have taken in some white.
    EXPECT_GT(red[3], 0);
}

struct LifetimeCase {
    float time;
    int framesAfterStart;  // the frame (counted from the one that ran Start) whose end destroys it
};

TEST_F(VisualComponentsTest, AutoDestroyObjectDestroysItsObjectOnceItsTimeHasPassed) {
    // Half a second is 30 frames at the virtual clock's 60 a second. Zero and a negative time both
    // end with the first frame after Start.
    const LifetimeCase cases[] = {{0, 1}, {0.5f, 30}, {-1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        GameObject* object = GameObject::Create("Spark");
        object->AddComponent<hub::AutoDestroyObject>()->time = c.time;
        engine::ObjectRef<GameObject> ref(object);
        engine::Engine::Instance().Frame();  // Start runs here
        int frames = 0;
        // The reference turns false once the object is destroyed. The limit ends the loop with a
        // failed count, not a hang, if that never happens.
        while (ref && frames < 1000) {
            engine::Engine::Instance().Frame();
            ++frames;
        }
        EXPECT_EQ(frames, c.framesAfterStart);
    }
}

TEST_F(VisualComponentsTest, ASecondGlobalMessageManagerRemovesItselfAndLeavesTheFirst) {
    // The first call creates the manager on an object of its own. Its Awake logs one line at error
    // level, which serves below as a count of the managers that came fully to life.
    hub::GlobalMessageManager* first = hub::GlobalMessageManager::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->gameObject()->name(), "[GlobalMessageManager]");
    EXPECT_EQ(errors(), (std::vector<std::string>{"GlobalMessageManager-Awake"}));

    // Placed in a scene under another name, as a screen would carry it.
    GameObject* placed = GameObject::Create("Placed");
    engine::ObjectRef<GameObject> second(placed);
    placed->AddComponent<hub::GlobalMessageManager>();
    engine::Engine::Instance().Frame();
    // The whole object goes, not just the surplus component, so anything else placed on it goes
    // too.
    EXPECT_FALSE(second);
    EXPECT_EQ(hub::GlobalMessageManager::Instance(), first);
    // Still the one line from the first manager: the second removes itself without logging
    // another.
    EXPECT_EQ(errors().size(), 1u);

    // The instance survives a scene change.
    engine::SceneManager::RegisterScene("Next", {json{{"name", "Next"}, {"objects", json::array()}}, nullptr});
    engine::SceneManager::LoadScene("Next");
    engine::Engine::Instance().Frame();
    EXPECT_EQ(hub::GlobalMessageManager::Instance(), first);
}

TEST_F(VisualComponentsTest, MessengerHelperSurvivesSceneChangesAndClearsTheBusWhenDisabled) {
    GameObject* keeper = GameObject::Create("Keeper");
    engine::ObjectRef<GameObject> ref(keeper);
    keeper->AddComponent<hub::MessengerHelper>();
    hub::Messenger::AddListener("coins", [] {});
    engine::SceneManager::RegisterScene("Next", {json{{"name", "Next"}, {"objects", json::array()}}, nullptr});
    // The change of scene happens in the frame that follows, not in this call.
    engine::SceneManager::LoadScene("Next");
    engine::Engine::Instance().Frame();
    ASSERT_TRUE(ref);
    EXPECT_EQ(hub::Messenger::ListenerCount("coins"), 1);

    // Disabling clears the bus inside this call, with no frame in between, and takes listeners
    // that other code added.
    keeper->SetActive(false);
    EXPECT_EQ(hub::Messenger::ListenerCount("coins"), 0);

    // Quitting disables it too.
    keeper->SetActive(true);
    hub::Messenger::AddListener("coins", [] {});
    engine::Engine::Reset(engine::ClockKind::Virtual);
    EXPECT_EQ(hub::Messenger::ListenerCount("coins"), 0);
}

TEST_F(VisualComponentsTest, ScenesNameTheComponentsAndSetTheirFields) {
    auto blur = std::make_shared<engine::Material>("Blur");
    // The object is built inactive and no frame is run, so the checks below see the fields as they
    // were read, before a component's Start could change them.
    GameObject* object = engine::SceneReader::BuildObject(json::parse(R"({"name": "Page", "active": false, "components": [
        {"type": "AnimFrame", "fields": {"time": 0.5, "type": 3}},
        {"type": "AutoDestroyObject", "fields": {"time": 4}},
        {"type": "CameraEffect", "fields": {"blurFactor": 2, "blurCenter": [0.1, 0.2], "_material": {"asset": "blur"}}},
        {"type": "LineDrawer"}, {"type": "MessengerHelper"}, {"type": "IPointerListener"}, {"type": "PoolManager"},
        {"type": "GlobalMessageManager"}]})"),
                                                          nullptr, [&](const std::string& key) -> std::shared_ptr<engine::Asset> {
                                                              // Resolves the asset keys in the description. A key
                                                              // it does not know gives null.
                                                              return key == "blur" ? blur : nullptr;
                                                          });
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->components().size(), 8u);
    auto* anim = object->GetComponent<hub::AnimFrame>();
    EXPECT_EQ(anim->time, 0.5f);
    EXPECT_EQ(anim->type, 3);
    EXPECT_EQ(object->GetComponent<hub::AutoDestroyObject>()->time, 4.0f);
    auto* effect = object->GetComponent<hub::CameraEffect>();
    EXPECT_EQ(effect->blurFactor, 2.0f);
    EXPECT_EQ(effect->blurCenter, (Vector2{0.1f, 0.2f}));
    // The field holds the very object the resolver returned, not a copy.
    EXPECT_EQ(effect->_material, blur);
    EXPECT_NE(object->GetComponent<hub::LineDrawer>(), nullptr);
    EXPECT_NE(object->GetComponent<hub::IPointerListener>(), nullptr);
}

} // namespace
