/*
 * Checks the component that loads an image or atlas by url and shows it on a UI image, a raw image
 * or a material. Setting a url on a started component begins a load in the shared resource
 * manager; when it ends, the component shows the sprite and fires onInited, unless the url has
 * changed meanwhile. For an atlas the frame name picks the sprite, and a transparent placeholder
 * stands in while there is nothing to show. Tests therefore run a frame to start the component,
 * set the url, then wait for the inited count or the manager's table.
 */
#include "ResManagerFixture.h"

#include "engine/assets/Material.h"
#include "engine/core/GameObject.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/scene/SceneReader.h"
#include "hub/assets/DynamicAsset.h"

#include <nlohmann/json.hpp>

namespace {

using namespace restest;
using hub::AssetPath;
using hub::DynamicAsset;
using hub::ResManager;

// In the 256-pixel image btn/ok becomes the sprite btn_ok with y = 256 - 20 - 40 = 196.
const char* kAtlas = R"(<TextureAtlas>
  <Sprite name="btn/ok" x="10" y="20" width="30" height="40"/>
  <Sprite name="star" x="0" y="0" width="16" height="16"/>
</TextureAtlas>)";

class DynamicAssetTest : public ResManagerFixture {
protected:
    // The two single images differ in width, 4 and 6, so a test can tell from the shown texture
    // which url won.
    void SetUp() override {
        ResManagerFixture::SetUp();
        Write("StreamingAssets/ui/a.png", Png(4, 4));
        Write("StreamingAssets/ui/b.png", Png(6, 6));
        Write("StreamingAssets/ui/icons.xml", kAtlas);
        Write("StreamingAssets/ui/icons.png", Png(256, 256));
    }

    // An object with a UI image (or a raw image) and the component, alive and not yet started.
    struct Shown {
        // These pointers own nothing, so they must not be used once the object is destroyed. The
        // image is null when Make is called without one.
        engine::GameObject* object;
        engine::Image* image;
        DynamicAsset* dynamic;
        int inited = 0;
    };
    // The UI image is added before the component, which puts its placeholder there before any
    // frame has run. autoLoad is set before the first frame too, so it is in place when the
    // component starts.
    std::unique_ptr<Shown> Make(bool withImage = true, bool autoLoad = false) {
        auto shown = std::make_unique<Shown>();
        shown->object = engine::GameObject::Create("pic");
        shown->image = withImage ? shown->object->AddComponent<engine::Image>() : nullptr;
        if (!withImage) shown->object->AddComponent<engine::RawImage>();
        shown->dynamic = shown->object->AddComponent<DynamicAsset>();
        shown->dynamic->autoLoad = autoLoad;
        // The listener keeps the heap address, which stays the same when the unique_ptr is
        // returned. The Shown must outlive any load that can still fire onInited.
        Shown* raw = shown.get();
        shown->dynamic->onInited.AddListener([raw] { ++raw->inited; });
        return shown;
    }
    void Frames(int n = 1) { engine::Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }
};

TEST_F(DynamicAssetTest, PlaceholderFirstAndAUrlSetBeforeStartLoadsOnceAtStart) {
    auto pic = Make(true, true);
    auto placeholder = DynamicAsset::TransparentSprite();
    EXPECT_EQ(pic->image->sprite, placeholder);
    EXPECT_EQ(placeholder->pivot, (engine::Vector2{0, 0}));
    // 16 bytes are four pixels of four bytes each; the first has full red and zero alpha, hence
    // invisible.
    ASSERT_EQ(placeholder->texture->pixels.size(), 16u);
    EXPECT_EQ(placeholder->texture->pixels[0], 255);
    EXPECT_EQ(placeholder->texture->pixels[3], 0);

    pic->dynamic->SetUrl("ui/a.png");
    // No frame has run yet, so the url is just stored and nothing is requested.
    EXPECT_EQ(log.Count("Load Start"), 0);
    ASSERT_TRUE(Run([&] { return pic->inited > 0; }));
    // Extra frames give a mistaken second load or a second onInited time to show up in the counts.
    Frames(5);
    EXPECT_EQ(log.Count("Load Start :StreamingAssets->ui/a.png"), 1);
    EXPECT_EQ(pic->inited, 1);
    ASSERT_TRUE(pic->dynamic->asset());
    EXPECT_EQ(pic->image->sprite, pic->dynamic->asset()->sprite());
    EXPECT_EQ(pic->image->sprite->texture->width, 4);

    // Setting the value it already has does nothing.
    pic->dynamic->SetUrl("ui/a.png");
    Frames(3);
    EXPECT_EQ(pic->inited, 1);
}

TEST_F(DynamicAssetTest, ALoadThatEndsAfterTheUrlChangedIsIgnored) {
    auto pic = Make();
    Frames();
    // Both loads run to their end in the manager, since the second url does not cancel the first.
    // Just the one matching the current url may reach the image, so onInited fires once.
    pic->dynamic->SetUrl("ui/a.png");
    pic->dynamic->SetUrl("ui/b.png");
    ASSERT_TRUE(Run([&] { return rm()->GetAsset("ui/a.png") && rm()->GetAsset("ui/b.png"); }));
    Frames(3);
    EXPECT_EQ(pic->inited, 1);
    EXPECT_EQ(pic->dynamic->asset()->url, "ui/b.png");
    EXPECT_EQ(pic->image->sprite->texture->width, 6);

    // An empty url clears at once, and a load ending afterwards leaves the placeholder.
    pic->dynamic->SetUrl("ui/icons.xml");
    pic->dynamic->SetUrl("");
    EXPECT_EQ(pic->image->sprite, DynamicAsset::TransparentSprite());
    // Waits until the abandoned atlas is really in the table; checking sooner would prove nothing
    // about a late ending.
    ASSERT_TRUE(Run([&] { return rm()->GetAsset("ui/icons.xml") != nullptr; }));
    Frames(2);
    EXPECT_EQ(pic->image->sprite, DynamicAsset::TransparentSprite());
}

TEST_F(DynamicAssetTest, FrameNamePicksTheAtlasSprite) {
    auto pic = Make();
    Frames();
    pic->dynamic->SetUrl("ui/icons.xml");
    ASSERT_TRUE(Run([&] { return pic->inited > 0; }));
    // No frame yet: nothing new is shown for an atlas.
    EXPECT_EQ(pic->image->sprite, DynamicAsset::TransparentSprite());

    pic->dynamic->SetFrameName("btn_ok");
    ASSERT_TRUE(pic->image->sprite);
    EXPECT_EQ(pic->image->sprite->rect, (engine::Rect{10, 196, 30, 40}));
    // An unknown name leaves the previous sprite in place, whereas an empty one brings the
    // placeholder back.
    pic->dynamic->SetFrameName("unknown");
    EXPECT_EQ(pic->image->sprite->name, "btn_ok");
    pic->dynamic->SetFrameName("");
    EXPECT_EQ(pic->image->sprite, DynamicAsset::TransparentSprite());
}

TEST_F(DynamicAssetTest, UrlIsStoredWithoutTheSearchPath) {
    rm()->searchPath = "mainapp/";
    Write("StreamingAssets/mainapp/ui/c.png", Png(3, 3));
    auto pic = Make();
    Frames();
    // The search path is cut off the stored url and put back when loading. If it stayed, the
    // manager's table would not know the asset as ui/c.png.
    pic->dynamic->SetUrl("mainapp/ui/c.png");
    EXPECT_EQ(pic->dynamic->url(), "ui/c.png");
    ASSERT_TRUE(Run([&] { return pic->inited > 0; }));
    EXPECT_EQ(pic->image->sprite->texture->width, 3);
    EXPECT_TRUE(rm()->GetAsset("ui/c.png"));
}

TEST_F(DynamicAssetTest, InitLoadsEachPathOnceThenShowsEveryComponent) {
    auto first = Make();
    auto second = Make();
    auto atlas = Make();
    auto empty = Make();
    Frames();
    // Paths set before the group load; these components do not load on their own.
    for (auto* shown : {first.get(), second.get()}) shown->dynamic->SetUrl("ui/a.png");
    atlas->dynamic->SetUrl("ui/icons.xml");
    atlas->dynamic->SetFrameName("star");
    // Empties the manager and the log so that the loads counted below belong to Init.
    rm()->DisposeAll(true);
    log.Clear();

    int inited = 0;
    std::vector<float> progress;
    DynamicAsset::Init({first->dynamic, second->dynamic, atlas->dynamic, empty->dynamic}, [&] { ++inited; },
                       [&](float p) { progress.push_back(p); });
    ASSERT_TRUE(Run([&] { return inited > 0; }));
    EXPECT_EQ(inited, 1);
    EXPECT_EQ(log.Count("Load Start :StreamingAssets->ui/a.png"), 1);
    EXPECT_EQ(log.Count("Load Start :"), 2);
    // Two components share a.png and one has no url, which leaves two distinct paths: 1/2 = 0.5
    // after the first and 2/2 = 1 after the second.
    EXPECT_EQ(progress, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(first->image->sprite, second->image->sprite);
    EXPECT_EQ(first->dynamic->asset(), second->dynamic->asset());
    EXPECT_EQ(atlas->image->sprite->name, "star");
    EXPECT_EQ(empty->image->sprite, DynamicAsset::TransparentSprite());
}

TEST_F(DynamicAssetTest, InitWithoutPathsEndsAtOnce) {
    auto pic = Make();
    int inited = 0;
    // With nothing to load the callback runs inside the call itself, so no frame is needed before
    // the check.
    DynamicAsset::Init({pic->dynamic}, [&] { ++inited; });
    EXPECT_EQ(inited, 1);
    DynamicAsset::Init({}, [&] { ++inited; });
    EXPECT_EQ(inited, 2);
}

TEST_F(DynamicAssetTest, MaterialReceivesTheTextureAndGetsItsOwnBackOnDisable) {
    auto pic = Make();
    auto material = std::make_shared<engine::Material>("mat");
    auto previous = engine::ImageCodec::Blank(1, 1, "previous");
    pic->dynamic->replaceMatTexture = true;
    pic->dynamic->material = material;
    pic->dynamic->restoreOnDisable = true;
    pic->dynamic->prevTex = previous;
    Frames();
    pic->dynamic->SetUrl("ui/b.png");
    ASSERT_TRUE(Run([&] { return pic->inited > 0; }));
    ASSERT_TRUE(material->mainTexture);
    EXPECT_EQ(material->mainTexture, pic->dynamic->asset()->texture);
    // The texture went to the material, so the UI image keeps its placeholder.
    EXPECT_EQ(pic->image->sprite, DynamicAsset::TransparentSprite());

    // restoreOnDisable makes disabling hand prevTex back to the material.
    pic->object->SetActive(false);
    EXPECT_EQ(material->mainTexture, previous);

    pic->object->SetActive(true);
    // A nameId sends the texture to that named slot instead of the main one, and RemoveSprite
    // restores prevTex in the same slot.
    pic->dynamic->nameId = "_Mask";
    pic->dynamic->ShowSprite();
    EXPECT_EQ(material->GetTexture("_Mask"), pic->dynamic->asset()->texture);
    pic->dynamic->RemoveSprite();
    EXPECT_EQ(material->GetTexture("_Mask"), previous);
}

TEST_F(DynamicAssetTest, WithoutAUiImageTheRawImageShowsTheSpriteRectangle) {
    auto pic = Make(false);
    Frames();
    // Here the frame name comes before the url, so the sprite can be shown as soon as the atlas
    // has loaded.
    pic->dynamic->SetFrameName("btn_ok");
    pic->dynamic->SetUrl("ui/icons.xml");
    ASSERT_TRUE(Run([&] { return pic->inited > 0; }));
    auto* raw = pic->object->GetComponent<engine::RawImage>();
    ASSERT_TRUE(raw->texture);
    EXPECT_EQ(raw->texture, pic->dynamic->asset()->texture);
    // A raw image takes the whole texture, so the sprite's rectangle is divided by the texture
    // size: y is 196 / 256 = 0.765625.
    EXPECT_FLOAT_EQ(raw->uvRect.x, 10.0f / 256.0f);
    EXPECT_FLOAT_EQ(raw->uvRect.y, 196.0f / 256.0f);
    EXPECT_FLOAT_EQ(raw->uvRect.width, 30.0f / 256.0f);
    pic->dynamic->RemoveSprite();
    EXPECT_FALSE(raw->texture);
}

TEST_F(DynamicAssetTest, DestructionDisposesOnlyWhenAskedAndNotCached) {
    struct Case {
        bool autoDispose;
        bool cache;
        bool disposed;
    };
    // Disposal needs autoDisposeAsset set and cacheAsset unset; the last row shows that caching
    // wins when both are set.
    for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        rm()->DisposeAll(true);
        auto pic = Make();
        pic->dynamic->autoDisposeAsset = c.autoDispose;
        pic->dynamic->cacheAsset = c.cache;
        Frames();
        pic->dynamic->SetUrl("ui/a.png");
        ASSERT_TRUE(Run([&] { return pic->inited > 0; }));
        EXPECT_EQ(pic->dynamic->asset()->cached, c.cache);
        engine::GameObject::Destroy(pic->object);
        // Destruction gets a frame to take effect before the table is checked.
        Frames();
        EXPECT_EQ(rm()->GetAsset("ui/a.png") == nullptr, c.disposed) << c.autoDispose << c.cache;
    }
}

TEST_F(DynamicAssetTest, CreateAssetAsksForAnAtlasWhenXmlFollowsTheFirstCharacter) {
    // The match is case-sensitive and must not begin the url: in ui/icons.xml the ending starts at
    // index 8, in .xml at 0, so the latter is asked for as a single sprite.
    const std::pair<const char*, hub::AssetType> cases[] = {
        {"ui/a.png", hub::AssetType::Sprite},
        {"ui/icons.xml", hub::AssetType::Sprites},
        {".xml", hub::AssetType::Sprite},
        {"ui/ICONS.XML", hub::AssetType::Sprite},
    };
    for (auto& [url, type] : cases) {
        auto asset = DynamicAsset::CreateAsset(url, false);
        EXPECT_EQ(asset->type, type) << url;
        EXPECT_EQ(asset->path, AssetPath::StreamingAssets);
        EXPECT_FALSE(asset->textureReadonly);
        EXPECT_EQ(asset->warpMode, engine::TextureWrapMode::Clamp);
    }
}

TEST_F(DynamicAssetTest, ATemplateDescriptionConfiguresAndLoadsIt) {
    auto description = nlohmann::json::parse(R"({
        "name": "Icon",
        "components": [
            {"type": "Image"},
            {"type": "DynamicAsset", "fields": {"autoLoad": true, "_url": "ui/icons.xml", "_frameName": "btn_ok",
                                                "cacheAsset": true}}
        ]
    })");
    // The description fills the stored url and frame name as plain fields, without the setters, so
    // it is autoLoad that has to start the load.
    engine::GameObject* object = engine::SceneReader::BuildObject(description, nullptr, {});
    ASSERT_TRUE(object);
    auto* image = object->GetComponent<engine::Image>();
    auto* dynamic = object->GetComponent<DynamicAsset>();
    ASSERT_TRUE(image && dynamic);
    EXPECT_EQ(image->sprite, DynamicAsset::TransparentSprite());
    // No onInited listener is attached here, so the test waits for the placeholder to be replaced.
    ASSERT_TRUE(Run([&] { return image->sprite != DynamicAsset::TransparentSprite(); }));
    EXPECT_EQ(image->sprite->name, "btn_ok");
    EXPECT_TRUE(dynamic->asset()->cached);
}

} // namespace
