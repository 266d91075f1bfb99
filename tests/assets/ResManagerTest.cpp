/*
 * Drives the resource manager through its public calls and checks what callers can observe:
 * delivered assets, log lines, the slot count and the tables of loaded and failed keys. A typical
 * test writes files into the fixture's temp folders, requests an asset, then steps the
 * virtual-clock engine until a callback has run. Where a test checks a result without stepping the
 * engine in between, it also pins down that the answer came inside the call itself. Loaded assets
 * and failures stay in the manager between requests, so tests use a new url, another place or an
 * explicit dispose when they need a real second load.
 */
#include "engine/assets/ImageCodec.h"
#include "ResManagerFixture.h"

#include "engine/scene/SceneManager.h"
#include "tests/web/LoopbackServer.h"

#include <nlohmann/json.hpp>

namespace {

using namespace restest;
using hub::AssetPath;
using hub::AssetType;
using hub::ResManager;

using ResManagerTest = ResManagerFixture;

TEST_F(ResManagerTest, KeysArePlaceNameAndUrlWithoutSeparator) {
    const std::tuple<AssetPath, const char*, const char*> cases[] = {
        {AssetPath::StreamingAssets, "ui/bg.png", "StreamingAssetsui/bg.png"},
        {AssetPath::Resources, "audio/bgm", "Resourcesaudio/bgm"},
        {AssetPath::PersistentData, "ui/bg.png", "PersistentDataui/bg.png"},
        {AssetPath::TemporaryCache, "a.txt", "TemporaryCachea.txt"},
    };
    for (auto& [path, url, key] : cases) {
        auto asset = MakeAsset(url, AssetType::Text, path);
        EXPECT_EQ(asset->key(), key);
        EXPECT_EQ(asset->pathName(), ResManager::GetPathName(path));
    }
}

TEST_F(ResManagerTest, LoadedAssetIsFoundUnderItsPlaceOnly) {
    Write("StreamingAssets/notes/a.json", "{\"a\":1}");
    auto result = Load(MakeAsset("notes/a.json", AssetType::Text));
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(result.asset->text, "{\"a\":1}");
    // Leaving out the place looks in StreamingAssets. The table must return the very object the
    // callback got, not an equal copy.
    EXPECT_EQ(rm()->GetAsset("notes/a.json"), result.asset);
    EXPECT_EQ(rm()->GetAsset("notes/a.json", AssetPath::PersistentData), nullptr);
    // Lookup is case-sensitive: Notes and notes are different keys.
    EXPECT_EQ(rm()->GetAsset("Notes/a.json"), nullptr);
}

// GetPath gives the folder part alone, without the url. It also looks at the disk for a persistent
// copy, so the checks on plain places have to come before the file is written under data.
TEST_F(ResManagerTest, FolderOfAResourceFollowsPlaceSearchPathAndPersistentCopies) {
    rm()->searchPath = "mainapp/";
    const std::string streaming = hub::PathUtil::streamingAssetPath();
    const std::string persistent = hub::PathUtil::persistentDataPath();
    const std::string cache = hub::PathUtil::temporaryCachePath();

    ResManager::Asset asset("ui/bg.png", AssetType::Sprite, AssetPath::StreamingAssets);
    EXPECT_EQ(rm()->GetPath(asset), streaming + "mainapp/");
    asset.useSearchPath = false;
    EXPECT_EQ(rm()->GetPath(asset), streaming);
    asset.useSearchPath = true;
    asset.path = AssetPath::PersistentData;
    EXPECT_EQ(rm()->GetPath(asset), persistent + "mainapp/");
    asset.path = AssetPath::TemporaryCache;
    // The search path is switched on again here, yet the cache folder comes back bare:
    // TemporaryCache does not use it.
    EXPECT_EQ(rm()->GetPath(asset), cache);
    asset.path = AssetPath::Resources;
    // For the built-in store the result is just the search path, with no root in front of it.
    EXPECT_EQ(rm()->GetPath(asset), "mainapp/");

    // A persistent copy, plain or reversed, wins over the place the request names.
    asset.path = AssetPath::StreamingAssets;
    // Only the reversed name exists, and its content is no image. That is enough, because the
    // folder is chosen by the presence of a file and not by what it holds.
    Write("data/mainapp/ui/bg.png.txt", "x");
    EXPECT_EQ(rm()->GetPath(asset), persistent + "mainapp/");
    asset.path = AssetPath::TemporaryCache;
    EXPECT_EQ(rm()->GetPath(asset), persistent + "mainapp/");
}

TEST_F(ResManagerTest, ReadFileBytesTakesPathsAndFileUrls) {
    Write("data/a.bin", Bytes{1, 2, 3});
    auto plain = rm()->ReadFileBytes((dir / "data/a.bin").string());
    auto url = rm()->ReadFileBytes("file://" + (dir / "data/a.bin").string());
    ASSERT_TRUE(plain && url);
    EXPECT_EQ(*plain, (Bytes{1, 2, 3}));
    EXPECT_EQ(*url, *plain);
    EXPECT_FALSE(rm()->ReadFileBytes((dir / "data/missing.bin").string()));
    // A folder gets its own check because on some systems a stream can be opened on a directory,
    // so a successful open does not prove there is a file to read.
    EXPECT_FALSE(rm()->ReadFileBytes((dir / "data").string()));

    Bytes bytes{1, 2, 3, 4};
    // The reversal works in place and returns a reference to its own argument, hence the
    // comparison of addresses.
    EXPECT_EQ(&ResManager::ReverseBytes(bytes), &bytes);
    EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1}));
}

// Which file answers for a resource present as X, as X + ".txt" (reversed), or both.
TEST_F(ResManagerTest, PlainAndReversedCopiesAreTriedInPriorityOrder) {
    struct Case {
        bool priorityLoadEncrypted;
        bool plain;
        bool reversed;
        const char* expected;
    };
    // The flag sets only which copy is tried first. Rows one and two have both copies and differ
    // by the flag; rows three and four hold just the copy that is not preferred, and the load must
    // fall back to it.
    const Case cases[] = {
        {false, true, true, "plain"},
        {true, true, true, "from reversed"},
        {false, false, true, "from reversed"},
        {true, true, false, "plain"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case needs a new url, because a repeated one would be answered by the asset
        // already loaded and would never reach the disk.
        std::string url = "texts/t" + std::to_string(n++) + ".json";
        if (c.plain) Write("StreamingAssets/" + url, "plain");
        if (c.reversed) WriteReversed("StreamingAssets/" + url, "from reversed");
        rm()->priorityLoadEncrypted = c.priorityLoadEncrypted;
        auto result = Load(MakeAsset(url, AssetType::Text));
        ASSERT_TRUE(result.loaded) << url;
        EXPECT_EQ(result.asset->text, c.expected) << url;
    }
}

TEST_F(ResManagerTest, BytesAndImagesComeBackWholeFromTheReversedCopy) {
    // The zero and the values above 127 would show up any handling of the data as text. The image
    // below has unequal sides, 3 by 5, so swapped dimensions would be noticed too.
    Bytes blob{0, 1, 2, 250, 251};
    WriteReversed("StreamingAssets/b.bin", blob);
    WriteReversed("StreamingAssets/img.png", Png(3, 5));
    auto bytes = Load(MakeAsset("b.bin", AssetType::Bytes));
    auto image = Load(MakeAsset("img.png", AssetType::Texture2D));
    ASSERT_TRUE(bytes.loaded && image.loaded);
    EXPECT_EQ(bytes.asset->bytes, blob);
    EXPECT_EQ(image.asset->texture->width, 3);
    EXPECT_EQ(image.asset->texture->height, 5);
}

TEST_F(ResManagerTest, PersistentCopyWinsOverTheStreamingAssetsFile) {
    // The two images differ in size, so the width tells which file was read: 4 for
    // StreamingAssets, 8 for the persistent copy.
    Write("StreamingAssets/ui/bg.png", Png(4, 4));
    Write("data/ui/bg.png", Png(8, 2));
    auto result = Load(MakeAsset("ui/bg.png", AssetType::Sprite));
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(result.asset->texture->width, 8);
    // The key still names the place that was asked for.
    EXPECT_EQ(rm()->GetAsset("ui/bg.png"), result.asset);
}

TEST_F(ResManagerTest, SpriteAndTextureLoadsDecodeTheImageAsAsked) {
    Write("StreamingAssets/ui/icon.png", Png(6, 4));
    auto sprite = Load(MakeAsset("ui/icon.png", AssetType::Sprite));
    ASSERT_TRUE(sprite.loaded);
    // The field is read directly because sprite() makes a missing sprite on demand and would hide
    // a load that had not made one.
    const auto& s = sprite.asset->_sprite;
    ASSERT_TRUE(s);
    // Sprite and texture take the last part of the url as their name, so ui/icon.png becomes
    // icon.png.
    EXPECT_EQ(s->name, "icon.png");
    EXPECT_EQ(s->texture, sprite.asset->texture);
    EXPECT_EQ(s->rect, (engine::Rect{0, 0, 6, 4}));
    EXPECT_EQ(s->pivot, (engine::Vector2{0.5f, 0.5f}));
    EXPECT_EQ(s->pixelsPerUnit, 100.0f);
    EXPECT_EQ(sprite.asset->texture->name, "icon.png");
    EXPECT_EQ(sprite.asset->texture->wrapMode, engine::TextureWrapMode::Clamp);
    // Read-only by default: the texture draws but cannot be read back.
    EXPECT_FALSE(sprite.asset->texture->readable);
    // Encoding needs the pixels, so a texture that is not readable gives an empty result.
    EXPECT_TRUE(engine::ImageCodec::EncodeToPNG(*sprite.asset->texture).empty());

    // Another place means another key, so this request gets its own load. With the same place it
    // would receive the read-only sprite asset loaded above, and its own settings would have no
    // effect.
    auto request = MakeAsset("ui/icon.png", AssetType::Texture2D, AssetPath::PersistentData);
    Write("data/ui/icon.png", Png(6, 4, 77));
    request->textureReadonly = false;
    request->warpMode = engine::TextureWrapMode::Repeat;
    auto texture = Load(request);
    ASSERT_TRUE(texture.loaded);
    EXPECT_EQ(texture.asset->texture->wrapMode, engine::TextureWrapMode::Repeat);
    // Readable textures keep their pixels: 6 by 4 at four bytes each is 96 bytes. The first byte
    // is the tag 77, which tells this file from the default tag of 200 in the other one.
    ASSERT_EQ(texture.asset->texture->pixels.size(), 6u * 4u * 4u);
    EXPECT_EQ(texture.asset->texture->pixels[0], 77);
    // This check must stay ahead of the sprite() calls below, since the first of them fills the
    // field.
    EXPECT_FALSE(texture.asset->_sprite);
    // The sprite of a texture load is made on first use, over the whole texture.
    ASSERT_TRUE(texture.asset->sprite());
    EXPECT_EQ(texture.asset->sprite()->rect, (engine::Rect{0, 0, 6, 4}));
}

// A file that exists but is no image counts as loaded: the caller gets a 2 by 2 texture, and the
// only sign of trouble is the warning. Audio behaves differently, as a bad clip fails its load.
TEST_F(ResManagerTest, ImageThatDoesNotDecodeStillLoadsWithAWarning) {
    Write("StreamingAssets/broken.png", "not an image");
    auto result = Load(MakeAsset("broken.png", AssetType::Sprite));
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(result.asset->texture->width, 2);
    EXPECT_EQ(result.asset->texture->height, 2);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "ResManager>>>>> Image decode failed:broken.png"), 1);
}

TEST_F(ResManagerTest, LogLinesTellStartSuccessAndSlotCount) {
    Write("StreamingAssets/a.json", "{}");
    ASSERT_TRUE(Load(MakeAsset("a.json", AssetType::Text)).loaded);
    EXPECT_EQ(log.Count(engine::LogType::Info, "ResManager>>>>> Load Start :StreamingAssets->a.json"), 1);
    EXPECT_EQ(log.Count(engine::LogType::Info, "ResManager>>>>> Load Success :StreamingAssets->a.json"), 1);
    // The count is logged when a slot is taken and again when it is given back, so a single load
    // gives one line with 1 and one line with 0.
    EXPECT_EQ(log.Count("ResManager>>>>> Load CurrentCount :1"), 1);
    EXPECT_EQ(log.Count("ResManager>>>>> Load CurrentCount :0"), 1);
    EXPECT_EQ(rm()->currentCount(), 0);

    rm()->debug = false;
    // The lines of the first load must go, or they would be counted in the check that a manager
    // with debug off stays silent.
    log.Clear();
    Write("StreamingAssets/b.json", "{}");
    ASSERT_TRUE(Load(MakeAsset("b.json", AssetType::Text)).loaded);
    EXPECT_EQ(log.Count("ResManager>>>>>"), 0);
}

// Runs the same story twice, once for each way to forget a failure: by a single key, then all of
// them together.
TEST_F(ResManagerTest, MissingResourceFailsAndIsRememberedUntilCleared) {
    for (bool clearAll : {false, true}) {
        // The second pass needs its own url because the first one ends with its url loaded.
        std::string url = clearAll ? "late2.json" : "late1.json";
        auto first = Load(MakeAsset(url, AssetType::Text));
        // Load also returns when its frame limit runs out, with both flags false. Checking ended
        // first separates a reported failure from a request that got no answer.
        ASSERT_TRUE(first.ended);
        EXPECT_FALSE(first.loaded);
        EXPECT_TRUE(rm()->IsFailed(url, AssetPath::StreamingAssets));
        EXPECT_EQ(log.Count(engine::LogType::Warning, "ResManager>>>>> Load error :StreamingAssets->" + url), 1);

        // The file appearing later changes nothing: the failure answers at once, inside the call.
        Write("StreamingAssets/" + url, "here now");
        int failures = 0;
        // No frame is run between this call and the check, so the count of 1 proves the failure
        // callback ran before LoadAsset returned.
        rm()->LoadAsset(MakeAsset(url, AssetType::Text), {}, [&](ResManager::AssetPtr) { ++failures; });
        EXPECT_EQ(failures, 1);

        if (clearAll)
            rm()->ClearFailedAssets();
        else
            rm()->RemoveFailedAsset(url, AssetPath::StreamingAssets);
        auto again = Load(MakeAsset(url, AssetType::Text));
        ASSERT_TRUE(again.loaded) << url;
        EXPECT_EQ(again.asset->text, "here now");
    }
}

// A caller that asks for the resource again from inside its own callback, once it has made the
// key unknown again, gets a load of its own and hears how it ends.
TEST_F(ResManagerTest, ARequestFromInsideItsOwnCallbackIsAnswered) {
    // Each row pairs a starting state with the call that makes the key unknown again. With
    // fileAtFirst the request succeeds and the key must leave the loaded table; without it the
    // request fails and the key must leave the failed ones.
    struct Case {
        const char* name;
        bool fileAtFirst;
        std::function<void(ResManager&, const std::string& url)> forget;
    };
    const Case cases[] = {
        {"retry after RemoveFailedAsset", false,
         [](ResManager& m, const std::string& url) { m.RemoveFailedAsset(url, AssetPath::StreamingAssets); }},
        {"retry after ClearFailedAssets", false, [](ResManager& m, const std::string&) { m.ClearFailedAssets(); }},
        {"reload after DisposeAsset", true, [](ResManager& m, const std::string& url) { m.DisposeAsset(url); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string url = "again" + std::to_string(n++) + ".json";
        if (c.fileAtFirst) Write("StreamingAssets/" + url, "first");
        bool answered = false;
        std::string text;
        // Forgetting comes before the new request. Otherwise the manager would answer from what it
        // remembers, the old failure or the asset holding the first text, and the new file would
        // not be read.
        auto askAgain = [&](ResManager::AssetPtr) {
            c.forget(*rm(), url);
            Write("StreamingAssets/" + url, "second");
            rm()->LoadAsset(
                MakeAsset(url, AssetType::Text),
                [&](ResManager::AssetPtr a) {
                    answered = true;
                    text = a->text;
                },
                [&](ResManager::AssetPtr) { answered = true; });
        };
        // The callback goes in the slot that will fire: success when the file exists, failure when
        // it does not. The other slot stays null.
        rm()->LoadAsset(MakeAsset(url, AssetType::Text), c.fileAtFirst ? ResManager::AssetCallback(askAgain) : nullptr,
                        c.fileAtFirst ? nullptr : ResManager::AssetCallback(askAgain));
        EXPECT_TRUE(Run([&] { return answered; })) << c.name;
        // Getting the second text shows the file was read anew, which matters for the reload row,
        // where an old asset with the first text existed.
        EXPECT_EQ(text, "second") << c.name;
        // Two loads of one key overlap here, the outer one still in its callback when the inner
        // one is asked for. Both slots must be returned, and the ending of the outer load must not
        // leave the key marked as loading.
        EXPECT_EQ(rm()->currentCount(), 0) << c.name;
        EXPECT_FALSE(rm()->IsLoading(url, AssetPath::StreamingAssets)) << c.name;
    }
}

// A valid image alone does not satisfy a Sprites request from StreamingAssets. The request must
// end through the failure callback and be remembered as failed, not hang or deliver an asset
// without sprites.
TEST_F(ResManagerTest, SpritesRequestWithoutXmlIsReportedFailed) {
    Write("StreamingAssets/ui/sheet.png", Png(4, 4));
    auto result = Load(MakeAsset("ui/sheet.png", AssetType::Sprites));
    EXPECT_TRUE(result.ended);
    EXPECT_FALSE(result.loaded);
    EXPECT_TRUE(rm()->IsFailed("ui/sheet.png", AssetPath::StreamingAssets));
}

TEST_F(ResManagerTest, ConcurrentRequestsShareOneLoadAndOneObject) {
    std::vector<ResManager::AssetPtr> delivered;
    auto keep = [&](ResManager::AssetPtr a) { delivered.push_back(a); };
    Write("StreamingAssets/ui/a.png", Png(2, 2));

    // A request for a key that is loading waits for that load.
    auto first = MakeAsset("ui/a.png", AssetType::Sprite);
    rm()->LoadAsset(first, keep);
    // The key is marked as loading as soon as LoadAsset returns, before a frame has run. That mark
    // is what lets the next request join this load.
    EXPECT_TRUE(rm()->IsLoading("ui/a.png", AssetPath::StreamingAssets));
    rm()->LoadAsset(MakeAsset("ui/a.png", AssetType::Sprite), keep);
    ASSERT_TRUE(Run([&] { return delivered.size() == 2; }));
    EXPECT_EQ(log.Count("Load Start :StreamingAssets->ui/a.png"), 1);
    // Both callers receive the asset object of the first request. The object made for the second
    // request is not the one delivered, so a caller has to use the callback's argument and not
    // what it passed in.
    EXPECT_EQ(delivered[0], first);
    EXPECT_EQ(delivered[1], first);

    // Two requests queued for slots that free up in the same frame still make one load.
    rm()->DisposeAll(true);
    log.Clear();
    delivered.clear();
    // With two slots, b.png and c.png fill both, so the two requests for a.png have to queue
    // before either can start loading. The key must be looked up again when a slot frees up;
    // otherwise both would start a load.
    rm()->maxLoadingCount = 2;
    Write("StreamingAssets/ui/b.png", Png(2, 2));
    Write("StreamingAssets/ui/c.png", Png(2, 2));
    rm()->LoadAsset(MakeAsset("ui/b.png", AssetType::Sprite), keep);
    rm()->LoadAsset(MakeAsset("ui/c.png", AssetType::Sprite), keep);
    auto queued = MakeAsset("ui/a.png", AssetType::Sprite);
    rm()->LoadAsset(queued, keep);
    rm()->LoadAsset(MakeAsset("ui/a.png", AssetType::Sprite), keep);
    ASSERT_TRUE(Run([&] { return delivered.size() == 4; }));
    EXPECT_EQ(log.Count("Load Start :StreamingAssets->ui/a.png"), 1);
    // Entries 0 and 1 belong to b.png and c.png, which held the slots first. The two a.png
    // requests follow, and both get the object of the one queued earlier.
    EXPECT_EQ(delivered[2], queued);
    EXPECT_EQ(delivered[3], queued);
    EXPECT_EQ(rm()->currentCount(), 0);
}

TEST_F(ResManagerTest, NoMoreThanMaxLoadingCountLoadsRunAtOnce) {
    rm()->maxLoadingCount = 2;
    int done = 0;
    int most = 0;
    for (int i = 0; i < 6; ++i) {
        Write("StreamingAssets/t" + std::to_string(i) + ".json", "x");
        rm()->LoadAsset(MakeAsset("t" + std::to_string(i) + ".json", AssetType::Text), [&](ResManager::AssetPtr) { ++done; });
    }
    // The condition also samples the slot count while the engine steps. Reaching exactly 2 shows
    // both that the limit held and that loads really overlapped.
    ASSERT_TRUE(Run([&] {
        most = std::max(most, rm()->currentCount());
        return done == 6;
    }));
    EXPECT_EQ(most, 2);
    // Sampling could miss a short peak between two checks, so the log is searched for a count of 3
    // as well.
    EXPECT_EQ(log.Count("Load CurrentCount :3"), 0);
    EXPECT_EQ(rm()->currentCount(), 0);
}

// The limit is kept within 1 to 20: 0 is raised to 1, 50 is lowered to 20, and 7 stays as it is. A
// limit of 0 would leave no slot for a load to start in.
TEST_F(ResManagerTest, MaxLoadingCountIsClampedWhenTheManagerIsCreated) {
    for (auto [set, expected] : {std::pair{0, 1}, std::pair{50, 20}, std::pair{7, 7}}) {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* object = engine::GameObject::Create("holder");
        // The object is inactive while the component is added, so the limit can be set before the
        // manager starts up. Activating it then applies the clamp, renames the object and makes
        // this manager the one Instance() returns.
        object->SetActive(false);
        auto* manager = object->AddComponent<ResManager>();
        manager->maxLoadingCount = set;
        object->SetActive(true);
        EXPECT_EQ(manager->maxLoadingCount, expected);
        EXPECT_EQ(object->name(), "[ResManager]");
        EXPECT_EQ(ResManager::Instance(), manager);
    }
}

// A loaded asset is not loaded again to suit a different textureReadonly. The caller gets the
// existing one inside the call, with its old setting, and an error line is logged.
TEST_F(ResManagerTest, ReadonlyMismatchGetsTheLoadedAssetWithAnError) {
    Write("StreamingAssets/ui/a.png", Png(2, 2));
    auto first = Load(MakeAsset("ui/a.png", AssetType::Sprite));
    ASSERT_TRUE(first.loaded);
    auto other = MakeAsset("ui/a.png", AssetType::Sprite);
    other->textureReadonly = false;
    ResManager::AssetPtr got;
    rm()->LoadAsset(other, [&](ResManager::AssetPtr a) { got = a; });
    EXPECT_EQ(got, first.asset);
    EXPECT_EQ(log.Count(engine::LogType::Error, "已加载:ui/a.png,但textureReadonly不一致!"), 1);
}

// Asset 1 and 3 are read from disk; asset 2 is loaded already, so it answers first.
TEST_F(ResManagerTest, GroupEndsInCompletionOrderWithProgress) {
    for (const char* name : {"g1.json", "g2.json", "g3.json"}) Write(std::string("StreamingAssets/") + name, name);
    auto preloaded = Load(MakeAsset("g2.json", AssetType::Text));
    ASSERT_TRUE(preloaded.loaded);

    auto a1 = MakeAsset("g1.json", AssetType::Text);
    auto a3 = MakeAsset("g3.json", AssetType::Text);
    std::vector<float> progress;
    int calls = 0;
    std::vector<ResManager::AssetPtr> result;
    rm()->LoadGroup(
        {a1, MakeAsset("g2.json", AssetType::Text), a3},
        [&](const std::vector<ResManager::AssetPtr>& group) {
            ++calls;
            result = group;
        },
        [&](const std::vector<ResManager::AssetPtr>&, float p) { progress.push_back(p); });
    ASSERT_TRUE(Run([&] { return calls > 0; }));
    // Extra frames give a wrongly repeated end callback time to show up before the calls are
    // counted.
    engine::Engine::Instance().RunFrames(5);
    EXPECT_EQ(calls, 1);
    // The list is in the order the items ended, not the order requested: g2.json was asked for
    // second but comes first. Its entry is the asset loaded earlier, not the object made for this
    // group.
    EXPECT_EQ(result, (std::vector<ResManager::AssetPtr>{preloaded.asset, a1, a3}));
    // There is one progress report for each item that ends, giving 1/3, 2/3 and 1 for three items.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_FLOAT_EQ(progress[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(progress[1], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(progress[2], 1.0f);
}

TEST_F(ResManagerTest, GroupWithAFailureStillEndsAndAnEmptyGroupEndsAtOnce) {
    Write("StreamingAssets/ok.json", "ok");
    int calls = 0;
    std::vector<ResManager::AssetPtr> result;
    auto ok = MakeAsset("ok.json", AssetType::Text);
    auto missing = MakeAsset("missing.json", AssetType::Text);
    rm()->LoadGroup({missing, ok}, [&](const std::vector<ResManager::AssetPtr>& group) {
        ++calls;
        result = group;
    });
    ASSERT_TRUE(Run([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    // The failed asset is in the list too, so the size matches the request and a caller cannot
    // take presence in the list as success. The order is left open here.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NE(std::find(result.begin(), result.end(), ok), result.end());

    int emptyCalls = 0;
    rm()->LoadGroup({}, [&](const std::vector<ResManager::AssetPtr>& group) {
        ++emptyCalls;
        EXPECT_TRUE(group.empty());
    });
    // No frame runs before this check: with nothing to wait for, the end callback must come from
    // inside LoadGroup, or the caller would wait forever.
    EXPECT_EQ(emptyCalls, 1);
}

TEST_F(ResManagerTest, DisposeAllKeepsCachedAssetsUnlessAskedToo) {
    Write("StreamingAssets/keep.png", Png(2, 2));
    Write("StreamingAssets/drop.png", Png(2, 2));
    auto keep = Load(MakeAsset("keep.png", AssetType::Sprite, AssetPath::StreamingAssets, true));
    auto drop = Load(MakeAsset("drop.png", AssetType::Sprite));
    ASSERT_TRUE(keep.loaded && drop.loaded);
    // A separate pointer is needed because disposing clears the one in the asset, and the test
    // still has to look at the texture itself.
    auto dropTexture = drop.asset->texture;

    rm()->DisposeAll(false);
    EXPECT_EQ(rm()->GetAsset("keep.png"), keep.asset);
    EXPECT_TRUE(keep.asset->texture);
    EXPECT_EQ(rm()->GetAsset("drop.png"), nullptr);
    EXPECT_FALSE(drop.asset->texture);
    EXPECT_FALSE(drop.asset->_sprite);
    EXPECT_EQ(dropTexture->width, 0);  // destroyed
    EXPECT_EQ(log.Count("ResManager>>>>> Dispose Asset:drop.png"), 1);

    rm()->DisposeAll(true);
    EXPECT_EQ(rm()->GetAsset("keep.png"), nullptr);
    EXPECT_EQ(rm()->loadedCount(), 0u);
}

TEST_F(ResManagerTest, DisposeAllCutsOffPendingLoadsAndForgetsFailures) {
    Write("StreamingAssets/slow.json", "x");
    // Leaves a remembered failure behind, so that the test can see DisposeAll forget it.
    ASSERT_FALSE(Load(MakeAsset("gone.json", AssetType::Text)).loaded);
    int callbacks = 0;
    rm()->LoadAsset(
        MakeAsset("slow.json", AssetType::Text), [&](ResManager::AssetPtr) { ++callbacks; },
        [&](ResManager::AssetPtr) { ++callbacks; });
    EXPECT_TRUE(rm()->IsLoading("slow.json", AssetPath::StreamingAssets));
    rm()->DisposeAll(false);
    // Ten frames give the cut-off load time to finish if it were still running. Neither callback
    // may fire, so code that waits for an answer gets none after DisposeAll.
    engine::Engine::Instance().RunFrames(10);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(rm()->currentCount(), 0);
    EXPECT_FALSE(rm()->IsLoading("slow.json", AssetPath::StreamingAssets));
    EXPECT_FALSE(rm()->IsFailed("gone.json", AssetPath::StreamingAssets));
}

// Here the load that is ending and DisposeAll both have a claim on the same slot. If both gave it
// back, the count would drop to -1 and let one load too many run later.
TEST_F(ResManagerTest, DisposeAllFromALoadCallbackLeavesTheSlotCountAlone) {
    Write("StreamingAssets/a.json", "a");
    Write("StreamingAssets/b.json", "b");
    bool bLoaded = false;
    rm()->LoadAsset(MakeAsset("a.json", AssetType::Text), [&](ResManager::AssetPtr) { rm()->DisposeAll(true); });
    engine::Engine::Instance().RunFrames(5);
    EXPECT_EQ(rm()->currentCount(), 0);
    EXPECT_FALSE(rm()->IsLoading("a.json", AssetPath::StreamingAssets));
    // A further load shows that the manager still works after being emptied from inside its own
    // callback.
    rm()->LoadAsset(MakeAsset("b.json", AssetType::Text), [&](ResManager::AssetPtr) { bLoaded = true; });
    ASSERT_TRUE(Run([&] { return bLoaded; }));
    EXPECT_EQ(rm()->currentCount(), 0);
}

// The app may destroy the manager's object at once from any of its callbacks; nothing of the
// manager is touched afterwards, and the next Instance() is a working manager.
TEST_F(ResManagerTest, DestroyingTheManagerFromItsOwnCallbackIsSafe) {
    Write("StreamingAssets/here.json", "here");
    Write("resources/set/a.png", Png(2, 2));
    auto destroy = [this](ResManager::AssetPtr) {
        // Immediate mode removes the object before this call returns, so control goes back into
        // manager code whose manager no longer exists.
        engine::GameObject::Destroy(rm()->gameObject(), engine::DestroyMode::Immediate);
    };
    struct Case {
        const char* name;
        std::function<void(ResManager::AssetCallback)> load;
    };
    const Case cases[] = {
        {"loaded from a file", [&](auto cb) { rm()->LoadAsset(MakeAsset("here.json", AssetType::Text), cb); }},
        {"failed", [&](auto cb) { rm()->LoadAsset(MakeAsset("absent.json", AssetType::Text), nullptr, cb); }},
        {"loaded from the store without a wait",
         [&](auto cb) { rm()->LoadAsset(MakeAsset("set", AssetType::Sprites, AssetPath::Resources), cb); }},
        {"a second caller of a shared load",
         [&](auto cb) {
             rm()->LoadAsset(MakeAsset("here.json", AssetType::Text));
             rm()->LoadAsset(MakeAsset("here.json", AssetType::Text), cb);
         }},
        {"a group's progress",
         [&](auto cb) {
             // The destroy runs at the first progress report, when the group may still have an
             // item to settle.
             rm()->LoadGroup({MakeAsset("here.json", AssetType::Text), MakeAsset("absent.json", AssetType::Text)}, {},
                             [cb](const std::vector<ResManager::AssetPtr>& group, float) { cb(group[0]); });
         }},
    };
    for (const Case& c : cases) {
        c.load(destroy);
        engine::Engine::Instance().RunFrames(10);
        // This must be checked before the next Load, because asking for the instance creates a new
        // manager.
        EXPECT_FALSE(ResManager::IsInited()) << c.name;
        EXPECT_TRUE(Load(MakeAsset("here.json", AssetType::Text)).loaded) << c.name;
        EXPECT_EQ(rm()->currentCount(), 0) << c.name;
    }
}

TEST_F(ResManagerTest, DisposedResourceIsReadAgainOnTheNextLoad) {
    Write("StreamingAssets/t.json", "one");
    auto first = Load(MakeAsset("t.json", AssetType::Text));
    ASSERT_TRUE(first.loaded);
    // The file changes while the old asset is still in the table. Without the dispose below, the
    // next load would be answered with the old text.
    Write("StreamingAssets/t.json", "two");
    rm()->DisposeAsset("t.json");
    // Disposing empties the asset object itself, so callers that still hold it lose its content as
    // well.
    EXPECT_TRUE(first.asset->text.empty());
    auto second = Load(MakeAsset("t.json", AssetType::Text));
    ASSERT_TRUE(second.loaded);
    EXPECT_EQ(second.asset->text, "two");
}

TEST_F(ResManagerTest, DisposeByTextureSpriteAndOwnDispose) {
    Write("StreamingAssets/a.png", Png(2, 2));
    Write("StreamingAssets/b.png", Png(2, 2));
    Write("StreamingAssets/c.png", Png(2, 2));
    auto a = Load(MakeAsset("a.png", AssetType::Texture2D));
    auto b = Load(MakeAsset("b.png", AssetType::Sprite));
    auto c = Load(MakeAsset("c.png", AssetType::Sprite));
    ASSERT_TRUE(a.loaded && b.loaded && c.loaded);
    // Three ways lead to the same removal: by the texture, by the sprite, and by the asset's own
    // Dispose. The manager has to find the owning entry in each case, or the table would keep an
    // asset that is already disposed.
    rm()->DisposeAsset(a.asset->texture);
    rm()->DisposeAsset(b.asset->_sprite);
    c.asset->Dispose();
    EXPECT_EQ(rm()->loadedCount(), 0u);
}

TEST_F(ResManagerTest, TemporaryCacheAssetLeavesTheTableButKeepsItsTexture) {
    Write("cache/pic.png", Png(3, 3));
    auto result = Load(MakeAsset("pic.png", AssetType::Sprite, AssetPath::TemporaryCache));
    ASSERT_TRUE(result.loaded);
    // For TemporaryCache, disposing drops the table entry but leaves the texture alive for whoever
    // holds it. Assets from StreamingAssets have theirs destroyed.
    rm()->DisposeAsset(result.asset);
    EXPECT_EQ(rm()->GetAsset("pic.png", AssetPath::TemporaryCache), nullptr);
    ASSERT_TRUE(result.asset->texture);
    EXPECT_EQ(result.asset->texture->width, 3);
}

TEST_F(ResManagerTest, RemoveAssetDontDisposeHandsTheObjectsOver) {
    Write("StreamingAssets/a.png", Png(2, 2));
    auto result = Load(MakeAsset("a.png", AssetType::Sprite));
    ASSERT_TRUE(result.loaded);
    // The entry leaves the table and nothing is destroyed. From here on the holder of the asset is
    // responsible for its texture, since the manager no longer knows it.
    rm()->RemoveAssetDontDispose("a.png");
    EXPECT_EQ(rm()->GetAsset("a.png"), nullptr);
    ASSERT_TRUE(result.asset->texture);
    EXPECT_EQ(result.asset->texture->width, 2);
}

TEST_F(ResManagerTest, SingleSceneLoadDisposesUncachedAssets) {
    // An empty scene is enough, because only the act of loading it matters.
    engine::SceneManager::RegisterScene("Next", {nlohmann::json{{"name", "Next"}, {"objects", nlohmann::json::array()}}, {}});
    Write("StreamingAssets/a.json", "a");
    Write("StreamingAssets/b.json", "b");
    ASSERT_TRUE(Load(MakeAsset("a.json", AssetType::Text)).loaded);
    ASSERT_TRUE(Load(MakeAsset("b.json", AssetType::Text, AssetPath::StreamingAssets, true)).loaded);

    // An additive load keeps the current scene, so its assets may still be in use and both must
    // stay.
    engine::SceneManager::LoadScene("Next", engine::LoadSceneMode::Additive);
    engine::Engine::Instance().RunFrames(2);
    EXPECT_EQ(rm()->loadedCount(), 2u);
    // The default mode replaces the scene. Now a.json goes, while b.json stays because it was
    // requested as cached.
    engine::SceneManager::LoadScene("Next");
    engine::Engine::Instance().RunFrames(2);
    EXPECT_EQ(rm()->GetAsset("a.json"), nullptr);
    EXPECT_NE(rm()->GetAsset("b.json"), nullptr);

    rm()->disposeAssetsOnSceneLoad = false;
    ASSERT_TRUE(Load(MakeAsset("a.json", AssetType::Text)).loaded);
    engine::SceneManager::LoadScene("Next");
    engine::Engine::Instance().RunFrames(2);
    EXPECT_NE(rm()->GetAsset("a.json"), nullptr);
    // The fixture's TearDown makes no SceneManager call of its own, so the scene registered here
    // is cleared by the test.
    engine::SceneManager::Clear();
}

TEST_F(ResManagerTest, AudioClipsLoadThroughTheUrlLoaderFromEitherCopy) {
    Write("StreamingAssets/sfx/click.wav", Wav(800));
    WriteReversed("StreamingAssets/sfx/pop.wav", Wav(4000));
    auto click = Load(MakeAsset("sfx/click.wav", AssetType::AudioClip));
    auto pop = Load(MakeAsset("sfx/pop.wav", AssetType::AudioClip));
    ASSERT_TRUE(click.loaded && pop.loaded);
    // Unlike a texture, a clip keeps the whole url as its name.
    EXPECT_EQ(click.asset->audioClip->name, "sfx/click.wav");
    // The length follows from the 8000 Hz rate of the generated files: 800 frames last 0.1 s, and
    // the 4000 of the reversed one last 0.5 s.
    EXPECT_NEAR(click.asset->audioClip->length, 0.1, 1e-6);
    EXPECT_NEAR(pop.asset->audioClip->length, 0.5, 1e-6);
    // The success line of a load through the url loader names the full address instead of the
    // place and url form used for files.
    EXPECT_EQ(log.Count("Load Success :" + hub::PathUtil::streamingAssetPath() + "sfx/click.wav"), 1);

    Write("StreamingAssets/sfx/bad.wav", "not a wave");
    EXPECT_FALSE(Load(MakeAsset("sfx/bad.wav", AssetType::AudioClip)).loaded);
}

TEST_F(ResManagerTest, ResourcesFromAServerComeThroughTheUrlLoader) {
    webtest::LoopbackServer server;
    Bytes png = Png(5, 7);
    Bytes reversedPng(png.rbegin(), png.rend());
    // The image is offered only under its reversed name. The plain name has no route, so the
    // loader has to get past that miss and then turn the bytes round before decoding.
    server.http().Get("/sa/ui/remote.png.txt", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(reversedPng.begin(), reversedPng.end()), "application/octet-stream");
    });
    server.http().Get("/sa/notes.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("served", "application/json");
    });
    server.Start();
    // With an http address as the streaming root, the files can no longer be read from disk and
    // the requests have to go out through the url loader.
    engine::Application::SetStreamingAssetsPath(server.Url("/sa"));

    auto image = Load(MakeAsset("ui/remote.png", AssetType::Sprite));
    ASSERT_TRUE(image.loaded);
    EXPECT_EQ(image.asset->texture->width, 5);
    EXPECT_EQ(image.asset->texture->height, 7);
    auto text = Load(MakeAsset("notes.json", AssetType::Text));
    ASSERT_TRUE(text.loaded);
    EXPECT_EQ(text.asset->text, "served");
    // The server has no route for this name, plain or reversed, so the load must end without an
    // asset.
    EXPECT_FALSE(Load(MakeAsset("absent.json", AssetType::Text)).loaded);
}

TEST_F(ResManagerTest, BuiltInStoreLoadsEveryType) {
    Write("resources/ui/logo.png", Png(4, 2));
    Write("resources/ui/set/a.png", Png(2, 2));
    Write("resources/ui/set/b.png", Png(2, 2));
    Write("resources/audio/tick.wav", Wav(80));
    Write("resources/conf/settings.json", "{\"k\":1}");
    Write("resources/conf/blob.bytes", Bytes{0, 7, 255});

    // Urls in the built-in store carry no file extension: ui/logo finds logo.png, and conf/blob
    // finds blob.bytes.
    auto sprite = Load(MakeAsset("ui/logo", AssetType::Sprite, AssetPath::Resources));
    ASSERT_TRUE(sprite.loaded);
    EXPECT_EQ(sprite.asset->_sprite->texture, sprite.asset->texture);
    EXPECT_EQ(sprite.asset->texture->width, 4);
    auto texture = Load(MakeAsset("ui/logo", AssetType::Texture2D, AssetPath::Resources));
    ASSERT_TRUE(texture.loaded);
    // Both requests have the same place and url, and so the same key. They must share one texture
    // object even though they ask for different types.
    EXPECT_EQ(texture.asset->texture, sprite.asset->texture);
    // For Sprites in the store, the url names a folder. Its images become entries keyed by file
    // name without extension, so a.png is found as a.
    auto sheet = Load(MakeAsset("ui/set", AssetType::Sprites, AssetPath::Resources));
    ASSERT_TRUE(sheet.loaded);
    ASSERT_TRUE(sheet.asset->sprites);
    EXPECT_EQ(sheet.asset->sprites->size(), 2u);
    EXPECT_TRUE(sheet.asset->sprites->count("a"));
    auto clip = Load(MakeAsset("audio/tick", AssetType::AudioClip, AssetPath::Resources));
    ASSERT_TRUE(clip.loaded);
    // 80 frames at 8000 Hz last 0.01 s.
    EXPECT_NEAR(clip.asset->audioClip->length, 0.01, 1e-6);
    auto text = Load(MakeAsset("conf/settings", AssetType::Text, AssetPath::Resources));
    auto bytes = Load(MakeAsset("conf/blob", AssetType::Bytes, AssetPath::Resources));
    ASSERT_TRUE(text.loaded && bytes.loaded);
    EXPECT_EQ(text.asset->text, "{\"k\":1}");
    EXPECT_EQ(bytes.asset->bytes, (Bytes{0, 7, 255}));

    EXPECT_FALSE(Load(MakeAsset("ui/none", AssetType::Sprite, AssetPath::Resources)).loaded);
    EXPECT_FALSE(Load(MakeAsset("ui/empty", AssetType::Sprites, AssetPath::Resources)).loaded);

    // Disposing hands the store's objects back: the next load reads the file again.
    auto old = texture.asset->texture;
    rm()->DisposeAsset(texture.asset);
    rm()->DisposeAsset(sprite.asset);
    EXPECT_FALSE(texture.asset->texture);
    auto reloaded = Load(MakeAsset("ui/logo", AssetType::Texture2D, AssetPath::Resources));
    ASSERT_TRUE(reloaded.loaded);
    EXPECT_NE(reloaded.asset->texture, old);
}

} // namespace
