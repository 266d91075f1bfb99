/*
 * Checks how the resource manager turns an XML atlas description and the image beside it into
 * sprites, and how it loads single textures and sprites directly. A test writes its files into the
 * plain, reversed or persistent place, runs a load and inspects the asset or what the callback
 * received. Descriptions measure y from the image's top but engine rectangles from its bottom, so
 * an expected y is texture height - y - height. Copies of one image differ in width, which tells
 * which was read.
 */
#include "ResManagerFixture.h"

namespace {

using namespace restest;
using hub::AssetPath;
using hub::AssetType;
using hub::ResManager;

using AtlasTest = ResManagerFixture;

// Holds a name with a slash, which is looked up as btn_ok, and a repeated name, so three elements
// give two sprites. The XML comment must yield none.
const char* kAtlas = R"(<?xml version="1.0" encoding="UTF-8"?>
<TextureAtlas>
  <!-- buttons -->
  <Sprite name="btn/ok" x="10" y="20" width="30" height="40"/>
  <Sprite name="star" x="0" y="0" width="16" height="16.5"/>
  <Sprite name="star" x="100" y="0" width="8" height="8"/>
</TextureAtlas>)";

// The two marked bytes sit in opposite corners, so comparing whole pixel arrays catches a flipped
// image: the 11 at byte 0 would come back at byte 16.
TEST_F(AtlasTest, PngEncodingRoundTripsWithRowsBottomToTop) {
    auto texture = engine::ImageCodec::Blank(2, 3);
    // The first stored row is the image's bottom row.
    texture->pixels[0] = 11;
    texture->pixels[(2 * 2 + 1) * 4] = 99;  // top row, right pixel
    auto png = engine::ImageCodec::EncodeToPNG(*texture);
    ASSERT_FALSE(png.empty());
    auto decoded = engine::ImageCodec::Decode("x", png.data(), png.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 2);
    EXPECT_EQ(decoded->height, 3);
    EXPECT_EQ(decoded->pixels, texture->pixels);

    engine::ImageCodec::DropCpuCopy(*texture);
    EXPECT_TRUE(engine::ImageCodec::EncodeToPNG(*texture).empty());
    EXPECT_EQ(texture->width, 2);
}

TEST_F(AtlasTest, SpritesAreCutFromTheTopLeftMeasuredRectangles) {
    Write("StreamingAssets/ui/icons.xml", kAtlas);
    Write("StreamingAssets/ui/icons.png", Png(256, 256));
    auto result = Load(MakeAsset("ui/icons.xml", AssetType::Sprites));
    ASSERT_TRUE(result.loaded);
    const auto& asset = *result.asset;
    ASSERT_TRUE(asset.texture);
    EXPECT_EQ(asset.texture->height, 256);
    EXPECT_EQ(asset.texture->wrapMode, engine::TextureWrapMode::Clamp);
    ASSERT_TRUE(asset.sprites);
    ASSERT_EQ(asset.sprites->size(), 2u);

    const auto& ok = asset.sprites->at("btn_ok");
    EXPECT_EQ(ok->name, "btn_ok");
    // 20 from the top and 40 high in a 256-pixel image gives 256 - 20 - 40 = 196 from the bottom.
    EXPECT_EQ(ok->rect, (engine::Rect{10, 196, 30, 40}));
    EXPECT_EQ(ok->pivot, (engine::Vector2{0.5f, 0.5f}));
    EXPECT_EQ(ok->pixelsPerUnit, 100.0f);
    EXPECT_EQ(ok->texture, asset.texture);
    // Of two elements with one name the later wins.
    EXPECT_EQ(asset.sprites->at("star")->rect, (engine::Rect{100, 248, 8, 8}));
}

// The flag decides which copy of the image is read, but the description comes from the plain file
// in both rounds.
TEST_F(AtlasTest, DescriptionIsPlainXmlFirstAndTheImageFollowsThePriority) {
    // The reversed description names another sprite: it must not be the one read.
    Write("StreamingAssets/a.xml", R"(<TextureAtlas><s name="plain" x="0" y="0" width="1" height="1"/></TextureAtlas>)");
    WriteReversed("StreamingAssets/a.xml",
                  R"(<TextureAtlas><s name="reversed" x="0" y="0" width="1" height="1"/></TextureAtlas>)");
    Write("StreamingAssets/a.png", Png(4, 4));
    WriteReversed("StreamingAssets/a.png", Png(8, 8));

    for (bool priority : {false, true}) {
        // Empties the manager so that the second round loads again under the new flag instead of
        // reusing the first round's asset.
        rm()->DisposeAll(true);
        rm()->priorityLoadEncrypted = priority;
        auto result = Load(MakeAsset("a.xml", AssetType::Sprites));
        ASSERT_TRUE(result.loaded);
        EXPECT_TRUE(result.asset->sprites->count("plain")) << priority;
        EXPECT_EQ(result.asset->texture->width, priority ? 8 : 4);
    }
}

// The files exist in the data folder alone, so success means the persistent copies were found.
// Dropping the pixels does no harm to the rectangles, which need just the texture's height.
TEST_F(AtlasTest, AtlasImageFromAPersistentCopyAndWithoutCpuCopyWhenReadonly) {
    Write("data/ui/icons.xml", kAtlas);
    Write("data/ui/icons.png", Png(256, 256));
    auto request = MakeAsset("ui/icons.xml", AssetType::Sprites);
    auto result = Load(request);
    ASSERT_TRUE(result.loaded);
    EXPECT_FALSE(result.asset->texture->readable);
    EXPECT_EQ(result.asset->sprites->at("btn_ok")->rect, (engine::Rect{10, 196, 30, 40}));
}

TEST_F(AtlasTest, UnreadableDescriptionsAndMissingImagesFail) {
    // The first is no XML at all; the others break one rule each: the root is TextureAtlas, height
    // is present, and a number is numeric to its end, so 1px is refused rather than read as 1.
    const std::pair<const char*, const char*> cases[] = {
        {"notxml", "this is not xml <"},
        {"wrongroot", R"(<Atlas><s name="a" x="0" y="0" width="1" height="1"/></Atlas>)"},
        {"noheight", R"(<TextureAtlas><s name="a" x="0" y="0" width="1"/></TextureAtlas>)"},
        {"notanumber", R"(<TextureAtlas><s name="a" x="ten" y="0" width="1" height="1"/></TextureAtlas>)"},
        {"trailing", R"(<TextureAtlas><s name="a" x="1px" y="0" width="1" height="1"/></TextureAtlas>)"},
    };
    for (auto& [name, xml] : cases) {
        std::string url = std::string(name) + ".xml";
        Write("StreamingAssets/" + url, xml);
        // A good image beside each bad description leaves the description as the cause of the
        // failure.
        Write("StreamingAssets/" + std::string(name) + ".png", Png(4, 4));
        auto result = Load(MakeAsset(url, AssetType::Sprites));
        EXPECT_TRUE(result.ended) << name;
        EXPECT_FALSE(result.loaded) << name;
        EXPECT_TRUE(rm()->IsFailed(url, AssetPath::StreamingAssets)) << name;
    }

    // The opposite case: a good description without an image. The load still ends, and the warning
    // names the description.
    Write("StreamingAssets/lonely.xml", kAtlas);
    auto result = Load(MakeAsset("lonely.xml", AssetType::Sprites));
    EXPECT_TRUE(result.ended);
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "ResManager>>>>> Load error :StreamingAssets->lonely.xml"), 1);
}

TEST_F(AtlasTest, ReadSpritesByXmlAcceptsDecimalsAndSkipsNonElements) {
    // The parser is called directly, so the texture has to be set first: its height is needed to
    // turn y around.
    ResManager::Asset asset("x.xml", AssetType::Sprites, AssetPath::StreamingAssets);
    asset.texture = engine::ImageCodec::Blank(64, 64);
    // A leading space in a number is accepted, and each slash in the name becomes an underscore.
    // The y of 2 turns into 64 - 2 - 4 = 58.
    EXPECT_TRUE(rm()->ReadSpritesByXML(
        "<TextureAtlas>text<!-- c --><s name='a/b/c' x=' 1.5' y='2' width='3.25' height='4'/></TextureAtlas>", asset));
    ASSERT_TRUE(asset.sprites);
    EXPECT_EQ(asset.sprites->at("a_b_c")->rect, (engine::Rect{1.5f, 58, 3.25f, 4}));
    // An atlas without elements is a success and replaces the earlier sprites with an empty map,
    // not a null one.
    EXPECT_TRUE(rm()->ReadSpritesByXML("<TextureAtlas/>", asset));
    EXPECT_TRUE(asset.sprites && asset.sprites->empty());
}

// Direct loads: the texture comes from whichever copy answers first in priority order.
TEST_F(AtlasTest, DirectTextureLoadFollowsPriorityAndPersistentCopies) {
    Write("StreamingAssets/a.png", Png(4, 4));
    WriteReversed("StreamingAssets/a.png", Png(8, 8));
    Write("StreamingAssets/only.png", Png(2, 2));
    Write("data/p.png", Png(6, 6));
    Write("StreamingAssets/p.png", Png(3, 3));

    struct Case {
        const char* url;
        bool priority;
        int width;
    };
    // a.png follows the flag. only.png has no reversed copy, so the load falls back to the plain
    // one despite the priority. p.png is in both folders, and the 6-pixel persistent copy wins
    // over the 3-pixel one.
    for (const Case& c : {Case{"a.png", false, 4}, Case{"a.png", true, 8}, Case{"only.png", true, 2}, Case{"p.png", false, 6}}) {
        rm()->priorityLoadEncrypted = c.priority;
        std::shared_ptr<engine::Texture2D> texture;
        rm()->LoadTexture2DFromStreamingAsset(c.url, [&](std::shared_ptr<engine::Texture2D> t) { texture = t; });
        ASSERT_TRUE(Run([&] { return texture != nullptr; })) << c.url;
        EXPECT_EQ(texture->width, c.width) << c.url << " " << c.priority;
        EXPECT_EQ(texture->wrapMode, engine::TextureWrapMode::Clamp);
        EXPECT_FALSE(texture->readable);
    }
    // Direct loads enter no table.
    EXPECT_EQ(rm()->loadedCount(), 0u);
}

TEST_F(AtlasTest, DirectLoadUsesTheSearchPathAndReportsTheUrlThatFailed) {
    rm()->searchPath = "mainappraw/";
    Write("StreamingAssets/mainappraw/model/hair.png", Png(5, 5));
    std::shared_ptr<engine::Texture2D> texture;
    // With these two flags the texture keeps its CPU copy; the test above passes neither and gets
    // an unreadable one.
    rm()->LoadTexture2DFromStreamingAsset(
        "model/hair.png", [&](std::shared_ptr<engine::Texture2D> t) { texture = t; }, true, false);
    ASSERT_TRUE(Run([&] { return texture != nullptr; }));
    EXPECT_TRUE(texture->readable);
    EXPECT_EQ(texture->pixels.size(), 5u * 5u * 4u);

    std::string failed;
    rm()->LoadTexture2DFromStreamingAsset("model/none.png", {}, true, true, [&](const std::string& url) { failed = url; });
    ASSERT_TRUE(Run([&] { return !failed.empty(); }));
    // Callback and warning both carry the full location, search path included, not the short url
    // passed in.
    const std::string expected = hub::PathUtil::streamingAssetPath() + "mainappraw/model/none.png";
    EXPECT_EQ(failed, expected);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "ResManager>>>>> LoadTexture2DFromStreamingAsset Fail:" + expected), 1);
}

TEST_F(AtlasTest, DirectSpriteLoadSpansTheTextureWithTheGivenPivot) {
    Write("StreamingAssets/face.png", Png(10, 20));
    std::shared_ptr<engine::Sprite> sprite;
    // No rectangle is given, so the sprite covers the whole image; the pivot replaces the centre
    // that atlas sprites get.
    rm()->LoadSpriteFromStreamingAsset("face.png", [&](std::shared_ptr<engine::Sprite> s) { sprite = s; }, {0, 0});
    ASSERT_TRUE(Run([&] { return sprite != nullptr; }));
    EXPECT_EQ(sprite->pivot, (engine::Vector2{0, 0}));
    EXPECT_EQ(sprite->rect, (engine::Rect{0, 0, 10, 20}));
    EXPECT_EQ(sprite->pixelsPerUnit, 100.0f);
    // Sprite textures stay readable.
    EXPECT_TRUE(sprite->texture->readable);
}

} // namespace
