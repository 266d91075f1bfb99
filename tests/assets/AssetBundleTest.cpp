/*
 * Checks the bundle format from both ends: a writer packs named assets into an archive in memory,
 * and the loader opens those bytes and makes typed objects out of them on request. A broken
 * archive or index is refused when the bundle is opened, while a damaged asset is noticed only
 * when that asset is taken. References between assets are names, resolved within the bundle first
 * and then through an external resolver. Further tests cover the manifest's dependency graph and
 * the reading of whole files into a buffer.
 */
#include "engine/assets/ImageCodec.h"
#include "assets/BundleTestSupport.h"
#include "scene/SceneTestSupport.h"

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AssetBundleWriter.h"
#include "engine/assets/Material.h"
#include "engine/assets/SceneAsset.h"
#include "engine/platform/ByteBuffer.h"
#include "engine/scene/SceneReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

using engine::AssetBundle;
using engine::AssetBundleWriter;
using engine::BundleAssetType;
using nlohmann::json;
using bundletest::Png;
using bundletest::Wav;

// A bundle with one asset of every kind, the descriptions naming each other.
AssetBundleWriter EveryKind() {
    AssetBundleWriter writer("every.abpack");
    // The last argument holds settings for the index, here the wrap mode, which a PNG cannot carry
    // itself.
    writer.Add("atlas", BundleAssetType::Texture, Png(8, 4), ".png", {{"wrapMode", "repeat"}});
    writer.Add("opaque", BundleAssetType::Texture, Png(2, 2), ".png", {{"readable", false}});
    // Has no file of its own: it names "atlas" and cuts a rectangle from it, so its texture must
    // be the same object that "atlas" gives.
    writer.Add("btn", BundleAssetType::Sprite, std::nullopt, "",
               {{"texture", "atlas"}, {"rect", {2, 1, 4, 2}}, {"pivot", {0, 1}}, {"pixelsPerUnit", 50}});
    // The other form of sprite: it brings its own picture and no rectangle, and so covers all of
    // it, 3 by 5.
    writer.Add("icon", BundleAssetType::Sprite, Png(3, 5), ".png");
    // 4000 samples at 8000 a second, which is the length of 0.5 checked later.
    writer.Add("beep", BundleAssetType::Audio, Wav(4000, 8000), ".wav");
    writer.Add("readme", BundleAssetType::Text, "hello bundle", ".txt");
    // The explicit length of 4 is needed because the data begins with a zero byte; built from the
    // literal alone, the string would be empty.
    writer.Add("blob", BundleAssetType::Bytes, std::string("\0\1\2\xff", 4), ".bin");
    writer.Add("chineseFont", BundleAssetType::Font, "font-bytes", ".ttf");
    writer.Add("Custom_Pipe", BundleAssetType::Material,
               json{{"shader", "Custom/Pipe"},
                    {"mainTexture", {{"asset", "atlas"}}},
                    {"floats", {{"_BlurFactor", 0.5}}},
                    {"vectors", {{"_BlurCenter", {0.25, 0.75, 0, 0}}}}}
                   .dump(),
               ".json");
    // "components" is an array with one object in it, hence the extra pair of braces: nlohmann
    // reads a list of string-keyed pairs as an object, and the outer braces make the array around
    // it.
    writer.Add("Popup", BundleAssetType::Template,
               json{{"name", "Popup"},
                    {"components", {{{"type", "SceneProbe"}, {"fields", {{"icon", {{"asset", "icon"}}}, {"label", "hi"}}}}}},
                    {"children", {{{"name", "Child"}}}}}
                   .dump(),
               ".json");
    writer.Add("Page", BundleAssetType::Scene,
               json{{"name", "Page"},
                    {"objects", {{{"name", "Root"}, {"components", {{{"type", "SceneProbe"},
                                                                     {"fields", {{"icon", {{"asset", "readme"}}}}}}}}}}}}
                   .dump(),
               ".json");
    return writer;
}

std::shared_ptr<AssetBundle> Load(const std::string& bytes) {
    auto bundle = AssetBundle::LoadFromMemory(bytes);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used here. A
    // failure is recorded with its reason and null comes back, so callers check the result before
    // they use it.
    EXPECT_TRUE(bundle) << bundle.message();
    return bundle.value_or(nullptr);
}

// Adds nothing of its own; the `log` in which the tests count warnings comes from the scene
// fixture.
class AssetBundleTest : public scenetest::SceneFixture {};

TEST_F(AssetBundleTest, EveryKindOfAssetSurvivesTheRoundTrip) {
    auto bundle = Load(*EveryKind().Write());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->name, "every.abpack");
    // Names come back in byte order and not in the order of adding, which puts capitals first:
    // "Popup" stands before "atlas".
    EXPECT_EQ(bundle->GetAllAssetNames(),
              (std::vector<std::string>{"Custom_Pipe", "Page", "Popup", "atlas", "beep", "blob", "btn", "chineseFont",
                                        "icon", "opaque", "readme"}));
    EXPECT_EQ(bundle->GetAllScenePaths(), std::vector<std::string>{"Page"});

    auto atlas = bundle->LoadAsset<engine::Texture2D>("atlas");
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->width, 8);
    EXPECT_EQ(atlas->height, 4);
    EXPECT_EQ(atlas->wrapMode, engine::TextureWrapMode::Repeat);
    // The file's top row is the texture's last: pixel (5, 0) of the file sits in row 3.
    const uint8_t* pixel = &atlas->pixels[(3 * 8 + 5) * 4];
    // The offset is (3 * 8 + 5) * 4 = 116: three full rows of eight pixels, five pixels more, four
    // bytes each. Without the flip of rows this spot would hold a pixel of the file's bottom row.
    EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{5, 0, 7, 255}));
    EXPECT_EQ(bundle->LoadAsset("atlas"), atlas) << "taking an asset twice hands out the same object";

    auto opaque = bundle->LoadAsset<engine::Texture2D>("opaque");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->readable);
    // An unreadable texture gives empty output instead of an error, while its size stays known.
    EXPECT_TRUE(engine::ImageCodec::EncodeToPNG(*opaque).empty()) << "it cannot be read back";
    EXPECT_EQ(opaque->width, 2);

    auto btn = bundle->LoadAsset<engine::Sprite>("btn");
    ASSERT_TRUE(btn);
    // Pointer equality: the sprite shares the texture already handed out and does not decode the
    // file a second time.
    EXPECT_EQ(btn->texture, atlas);
    EXPECT_EQ(btn->rect, (engine::Rect{2, 1, 4, 2}));
    EXPECT_EQ(btn->pivot, (engine::Vector2{0, 1}));
    EXPECT_EQ(btn->pixelsPerUnit, 50);
    auto icon = bundle->LoadAsset<engine::Sprite>("icon");
    ASSERT_TRUE(icon && icon->texture);
    EXPECT_EQ(icon->rect, (engine::Rect{0, 0, 3, 5}));

    auto beep = bundle->LoadAsset<engine::AudioClip>("beep");
    ASSERT_TRUE(beep);
    EXPECT_DOUBLE_EQ(beep->length, 0.5);
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("readme")->text(), "hello bundle");
    // Compares `bytes` with an explicit length again, so the zero byte at the front and the one
    // above 127 at the end are both checked.
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("blob")->bytes, std::string("\0\1\2\xff", 4));
    EXPECT_EQ(bundle->LoadAsset<engine::Font>("chineseFont")->data, "font-bytes");

    auto material = bundle->LoadAsset<engine::Material>("Custom_Pipe");
    ASSERT_TRUE(material);
    EXPECT_EQ(material->shader, "Custom/Pipe");
    EXPECT_EQ(material->mainTexture, atlas);
    EXPECT_FLOAT_EQ(material->GetFloat("_BlurFactor"), 0.5f);
    EXPECT_EQ(material->GetVector("_BlurCenter"), (engine::Material::Vector4{0.25f, 0.75f, 0, 0}));
    engine::Material copy(*material);
    copy.SetFloat("_BlurFactor", 2);
    EXPECT_FLOAT_EQ(material->GetFloat("_BlurFactor"), 0.5f) << "a copy has values of its own";

    auto popup = bundle->LoadAsset<engine::ObjectTemplate>("Popup");
    ASSERT_TRUE(popup);
    auto* made = engine::SceneReader::Instantiate(*popup);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->FindChild("Child"));
    auto* probe = made->GetComponent<scenetest::SceneProbe>();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->label, "hi");
    EXPECT_EQ(probe->icon, icon) << "the template's reference resolves within its bundle";

    auto page = bundle->LoadAsset<engine::SceneAsset>("Page");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->description["name"], "Page");
    // The scene carries a function from name to asset; it must give the same object as LoadAsset,
    // so that a field of the opened scene and a direct request share it.
    EXPECT_EQ(page->resolver("readme"), bundle->LoadAsset("readme"));

    // Asking for the wrong type returns null just as a missing name does, so a caller cannot tell
    // the two apart by the result.
    EXPECT_EQ(bundle->LoadAsset<engine::Texture2D>("readme"), nullptr) << "a name of another type";
    EXPECT_EQ(bundle->LoadAsset("missing"), nullptr);
    EXPECT_EQ(bundle->TypeOf("btn"), BundleAssetType::Sprite);
}

TEST_F(AssetBundleTest, TheSameAssetsGiveTheSameBytesWhateverTheOrderOfAdding) {
    AssetBundleWriter forward("order.abpack");
    AssetBundleWriter backward("order.abpack");
    forward.Add("a", BundleAssetType::Text, "first", ".txt");
    forward.Add("b", BundleAssetType::Texture, Png(2, 2), ".png");
    backward.Add("b", BundleAssetType::Texture, Png(2, 2), ".png");
    backward.Add("a", BundleAssetType::Text, "first", ".txt");
    auto one = forward.Write();
    ASSERT_TRUE(one);
    // Writing twice from one writer also gives the same bytes: Write leaves the added assets in
    // place.
    EXPECT_EQ(*one, *forward.Write());
    EXPECT_EQ(*one, *backward.Write());
}

// An archive whose index is `index` and which holds `files` beside it.
std::string Archive(const std::string& index, const std::map<std::string, std::string>& files = {}) {
    // Goes around the checks in Add and Write by packing members directly, so a test can build
    // archives with an index that the loader must refuse.
    std::vector<AssetBundleWriter::ArchiveFile> members{{"index.json", index}};
    for (auto& [path, bytes] : files) members.push_back({path, bytes});
    return *AssetBundleWriter::WriteArchive(members);
}

json Index(json assets, int version = 1) {
    // Supplies a good header, so that a case using it is wrong only in its assets or its version.
    // Version 1 is the accepted one.
    return {{"format", "hubkit-bundle"}, {"version", version}, {"name", "bad"}, {"assets", std::move(assets)}};
}

TEST_F(AssetBundleTest, BytesThatAreNotABundleFailWithAReason) {
    const std::string good = *EveryKind().Write();
    std::string damaged = good;
    // XOR with a value other than zero changes the byte whatever it was, so the damage is certain.
    damaged[good.size() - 30] ^= 0x5a;  // inside the archive's central directory
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    // A complete entry that matches `textFile`. Cases reuse the pair and spoil one thing: "a
    // missing file" keeps this entry but leaves the file out, and "a name twice" lists the entry
    // two times.
    const json text = {{"name", "t"}, {"type", "text"}, {"file", "t.txt"}};
    const std::map<std::string, std::string> textFile{{"t.txt", "x"}};

    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"noise", noise},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"damaged directory", damaged},
        {"no index", *AssetBundleWriter::WriteArchive({{"t.txt", "x"}})},
        {"index not JSON", Archive("{not json")},
        {"another format", Archive(json{{"format", "zip"}, {"version", 1}, {"assets", json::array()}}.dump())},
        {"a later version", Archive(Index({text}, 2).dump(), textFile)},
        {"no asset list", Archive(json{{"format", "hubkit-bundle"}, {"version", 1}}.dump())},
        {"a missing file", Archive(Index({text}).dump())},
        {"an unknown type", Archive(Index({{{"name", "t"}, {"type", "mesh"}, {"file", "t.txt"}}}).dump(), textFile)},
        {"a nameless asset", Archive(Index({{{"type", "text"}, {"file", "t.txt"}}}).dump(), textFile)},
        {"a name twice", Archive(Index({text, text}).dump(), textFile)},
        {"a sprite without file or texture", Archive(Index({{{"name", "s"}, {"type", "sprite"}}}).dump())},
    };
    for (const Case& c : cases) {
        auto bundle = AssetBundle::LoadFromMemory(c.bytes);
        // All of these fail at opening, before an asset is asked for. The stream text names the
        // case, since the loop gives no other hint.
        ASSERT_FALSE(bundle) << c.what;
        EXPECT_FALSE(bundle.message().empty()) << c.what;
    }
}

TEST_F(AssetBundleTest, AnAssetWhoseFileIsDamagedFailsAloneWithAWarning) {
    AssetBundleWriter writer("hurt.abpack");
    const std::string payload(3000, 'p');
    writer.Add("payload", BundleAssetType::Bytes, payload, ".png");  // ".png" is stored, not deflated
    writer.Add("fine", BundleAssetType::Text, "ok", ".txt");
    writer.Add("picture", BundleAssetType::Texture, "not a png", ".png");
    std::string bytes = *writer.Write();
    // This works because the payload lies in the archive uncompressed. Were it deflated, find
    // would return npos, and npos + 100 wraps round to 99, so a byte near the front of the archive
    // would be changed instead.
    bytes[bytes.find(payload) + 100] = 'q';  // the checksum no longer matches

    auto bundle = Load(bytes);
    // The bundle opens all the same: neither the wrong checksum nor the false PNG is looked at
    // until its asset is taken.
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->LoadAsset("payload"), nullptr);
    EXPECT_EQ(bundle->LoadAsset("picture"), nullptr);
    // Asked a second time on purpose: the failure is remembered, so two requests leave one
    // warning.
    EXPECT_EQ(bundle->LoadAsset("picture"), nullptr);
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("fine")->text(), "ok");
    EXPECT_EQ(log.Count(engine::LogType::Warning, {"\"payload\" could not be loaded"}), 1);
    EXPECT_EQ(log.Count(engine::LogType::Warning, {"\"picture\" could not be loaded", "not a PNG or JPEG"}), 1)
        << "a failed asset is reported once";
}

TEST_F(AssetBundleTest, UnloadKeepsOrEmptiesTheAssetsAlreadyTaken) {
    const std::string bytes = *EveryKind().Write();
    for (bool withObjects : {false, true}) {
        SCOPED_TRACE(withObjects ? "Unload(true)" : "Unload(false)");
        // Loaded anew in each round, because an unloaded bundle gives out nothing more.
        auto bundle = Load(bytes);
        auto atlas = bundle->LoadAsset<engine::Texture2D>("atlas");
        auto readme = bundle->LoadAsset<engine::TextAsset>("readme");
        auto popup = bundle->LoadAsset<engine::ObjectTemplate>("Popup");
        auto material = bundle->LoadAsset<engine::Material>("Custom_Pipe");
        auto beep = bundle->LoadAsset<engine::AudioClip>("beep");
        // The flag decides about objects already handed out: false leaves them whole, true empties
        // them. The bundle itself is closed either way.
        bundle->Unload(withObjects);

        EXPECT_TRUE(bundle->unloaded());
        EXPECT_FALSE(bundle->Contains("icon"));
        EXPECT_EQ(bundle->LoadAsset("icon"), nullptr) << "nothing more can be taken";
        EXPECT_TRUE(bundle->GetAllAssetNames().empty());
        EXPECT_EQ(beep->samples.size(), 4000u) << "clips stay whole: the sound output may be reading them";
        if (!withObjects) {
            EXPECT_EQ(atlas->width, 8);
            EXPECT_EQ(readme->text(), "hello bundle");
            EXPECT_EQ(material->mainTexture, atlas);
            // A template taken before keeps what it names.
            auto* made = engine::SceneReader::Instantiate(*popup);
            ASSERT_TRUE(made);
            auto* probe = made->GetComponent<scenetest::SceneProbe>();
            ASSERT_TRUE(probe && probe->icon);
            // "icon" was not taken by name before the unload. The template still reaches it, with
            // its width of 3, so what a template names stays available once the template has been
            // taken.
            EXPECT_EQ(std::dynamic_pointer_cast<engine::Sprite>(probe->icon)->rect.width, 3);
        } else {
            // The objects are emptied in place. The pointers held here stay valid, but the texture
            // has no size and no pixels, and the material has let go of its texture.
            EXPECT_EQ(atlas->width, 0);
            EXPECT_TRUE(atlas->pixels.empty());
            EXPECT_TRUE(readme->text().empty());
            EXPECT_EQ(material->mainTexture, nullptr);
            EXPECT_TRUE(popup->description.is_null());
            // With its description gone the template builds nothing and returns null, so code that
            // keeps templates across an unload has to check for that.
            EXPECT_EQ(engine::SceneReader::Instantiate(*popup), nullptr);
        }
    }
}

TEST_F(AssetBundleTest, DescriptionsFindAssetsOfOtherBundlesThroughTheExternalResolver) {
    auto shared = Load(bundletest::TextBundle("shared.abpack", {{"greeting", "hello"}}));
    AssetBundleWriter writer("page.abpack");
    writer.Add("Card", BundleAssetType::Template,
               json{{"name", "Card"},
                    {"components", {{{"type", "SceneProbe"}, {"fields", {{"icon", {{"asset", "greeting"}}}}}}}}}.dump(),
               ".json");
    writer.Add("Orphan", BundleAssetType::Template,
               json{{"name", "Orphan"},
                    {"components", {{{"type", "SceneProbe"}, {"fields", {{"icon", {{"asset", "nowhere"}}}}}}}}}.dump(),
               ".json");
    auto page = Load(*writer.Write());
    // The lambda holds `shared` by value, which keeps that bundle alive as long as the resolver is
    // in use. It is set before a template is taken, and is asked for names that "page" does not
    // hold.
    page->SetExternalResolver([shared](const std::string& key) { return shared->LoadAsset(key); });

    auto* card = engine::SceneReader::Instantiate(*page->LoadAsset<engine::ObjectTemplate>("Card"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->GetComponent<scenetest::SceneProbe>()->icon, shared->LoadAsset("greeting"));

    auto* orphan = engine::SceneReader::Instantiate(*page->LoadAsset<engine::ObjectTemplate>("Orphan"));
    ASSERT_TRUE(orphan);
    // A name found nowhere does not stop the object from being made: the field stays null and one
    // warning names both the template and the asset.
    EXPECT_EQ(orphan->GetComponent<scenetest::SceneProbe>()->icon, nullptr);
    EXPECT_EQ(log.Count(engine::LogType::Warning, {"\"Orphan\" names asset \"nowhere\""}), 1);
}

TEST(AssetBundleManifestTest, ListsAllDependenciesDeepestFirstAndRefusesBadGraphs) {
    auto made = engine::AssetBundleManifest::FromDirectDependencies(
        "mainapp",
        {{"page.abpack", {"ui.abpack", "font.abpack"}},
         {"ui.abpack", {"texture.abpack", "font.abpack"}},
         {"texture.abpack", {}},
         {"font.abpack", {}}});
    ASSERT_TRUE(made) << made.message();
    auto manifest = *made;
    // The walk takes "ui" first and lists what it needs before it: texture, font, then ui. "font"
    // is also a direct dependency of the page but is already listed, so it appears once.
    EXPECT_EQ(manifest->GetAllDependencies("page.abpack"),
              (std::vector<std::string>{"texture.abpack", "font.abpack", "ui.abpack"}));
    EXPECT_EQ(manifest->GetDirectDependencies("page.abpack"), (std::vector<std::string>{"ui.abpack", "font.abpack"}));
    // An unknown name gives an empty list, the same answer as for a bundle without dependencies.
    EXPECT_TRUE(manifest->GetAllDependencies("unknown.abpack").empty());
    EXPECT_EQ(manifest->GetAllAssetBundles().size(), 4u);

    auto again = engine::AssetBundleManifest::FromJson("mainapp", manifest->ToJson());
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ((*again)->GetAllDependencies("page.abpack"), manifest->GetAllDependencies("page.abpack"));

    // `says` is a part of the message, so each graph must be refused for its own reason and not
    // merely refused.
    struct Case {
        const char* what;
        std::map<std::string, std::vector<std::string>> direct;
        const char* says;
    };
    // The graphs are as small as their fault allows. In the last one each bundle looks right
    // alone, and only following a to b to c leads back to a.
    const Case cases[] = {
        {"itself", {{"a", {"a"}}}, "depends on itself"},
        {"unknown", {{"a", {"b"}}}, "not one of the bundles"},
        {"cycle", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, "cycle"},
    };
    for (const Case& c : cases) {
        auto refused = engine::AssetBundleManifest::FromDirectDependencies("m", c.direct);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_NE(refused.message().find(c.says), std::string::npos) << c.what << ": " << refused.message();
    }
    // The dependency here is the number 1 where a name belongs; it is refused instead of being
    // turned into text.
    EXPECT_FALSE(engine::AssetBundleManifest::FromJson("m", json{{"bundles", {{"a", {{"dependencies", {1}}}}}}}));
}

TEST(ByteBufferTest, ReadsWholeFilesSmallAndLargeAndSaysWhyNot) {
    auto dir = std::filesystem::temp_directory_path() / ("hubkit-bytes-" + std::to_string(std::random_device()()));
    // 5 << 20 is 5,242,880 bytes, far larger than the four bytes of "tiny".
    std::string large(5u << 20, '\0');
    // The values start 7, 38, 69 and repeat only after 256 bytes, because 31 is odd. Lost or
    // repeated bytes therefore show up, as they would not in a buffer of equal ones.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + 7);
    bundletest::WriteFile(dir / "small", "tiny");
    bundletest::WriteFile(dir / "large", large);
    bundletest::WriteFile(dir / "empty", "");

    auto small = engine::ByteBuffer::ReadFile((dir / "small").string());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->view(), "tiny");
    auto big = engine::ByteBuffer::ReadFile((dir / "large").string());
    ASSERT_TRUE(big);
    // Compared inside EXPECT_TRUE, so a failure does not print both five-megabyte strings.
    EXPECT_TRUE(big->view() == large);
    engine::ByteBuffer moved = std::move(*big);
    EXPECT_EQ(moved.size(), large.size());
    // A moved-from buffer must report size 0, so that it does not claim the bytes that `moved` now
    // holds.
    EXPECT_EQ(big->size(), 0u);
    auto empty = engine::ByteBuffer::ReadFile((dir / "empty").string());
    ASSERT_TRUE(empty);
    // An empty file is a success with an empty buffer, which keeps it distinct from the missing
    // file below.
    EXPECT_TRUE(empty->empty());

    auto missing = engine::ByteBuffer::ReadFile((dir / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("cannot open"), std::string::npos) << missing.message();
    // The kind lets a caller tell a missing file from other failures without reading the message.
    EXPECT_EQ(missing.kind(), engine::ErrorKind::NotFound);
    // A path that exists but is a folder has to fail too, and not come back as an empty buffer.
    EXPECT_FALSE(engine::ByteBuffer::ReadFile(dir.string())) << "a folder";
    std::filesystem::remove_all(dir);
}

} // namespace
