/*
 * Runs the bundle manager against small bundle files written to a temporary folder, then checks
 * its callbacks, its log lines and the maps and counters it keeps. A test writes bundles and
 * usually a manifest, calls LoadAsset, and steps the engine when the load has to wait. A load that
 * finds a free slot and has no dependency to bring in answers inside the call; one that must load
 * a dependency answers in a later frame. The manager is one shared instance that dies with an
 * engine reset or with its game object, so a test that causes either must fetch it again before
 * going on.
 */
#include "assets/BundleTestSupport.h"
#include "engine/assets/SceneAsset.h"
#include "scene/SceneTestSupport.h"

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneManager.h"
#include "engine/time/Time.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/util/Util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
using engine::LogType;
using hub::AssetBundleManager;
using nlohmann::json;

// A null bundle, a missing asset and an asset that is not text all end as "". The tests therefore
// compare against non-empty ids, where a failed lookup can't pass for a match.
std::string TextOf(const std::shared_ptr<engine::AssetBundle>& bundle, const std::string& asset) {
    auto text = bundle ? bundle->LoadAsset<engine::TextAsset>(asset) : nullptr;
    return text ? text->text() : "";
}

// A manager over a temporary persistent data folder and streaming-assets folder, on the virtual
// clock. Bundles are small text bundles whose asset "id" says where the file came from.
class AssetBundleManagerTest : public ::testing::Test {
protected:
    // The order matters: the reset ends whatever manager an earlier test left, so Instance() has
    // to come after it, and both data paths are set by then, before a load can look for a file.
    void SetUp() override {
        // The random number keeps the files of test processes running side by side apart.
        dir_ = fs::temp_directory_path() / ("hubkit-bundles-" + std::to_string(std::random_device()()));
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::SceneManager::Clear();
        engine::Application::Reset();
        engine::Application::SetPersistentDataPath((dir_ / "data").string());
        engine::Application::SetStreamingAssetsPath((dir_ / "streaming").string());
        manager_ = AssetBundleManager::Instance();
    }
    // The engine is reset before the folder goes, so no load is still under way while its files
    // are deleted. The error_code overload of remove_all reports a failed delete through `ec`
    // instead of throwing.
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::SceneManager::Clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Both helpers take the same kind of relative path, so "mainapp/a.abpack" can exist under
    // either root or under both, which is what the precedence test relies on.
    void Streaming(const std::string& path, const std::string& bytes) { bundletest::WriteFile(dir_ / "streaming" / path, bytes); }
    void Persistent(const std::string& path, const std::string& bytes) { bundletest::WriteFile(dir_ / "data" / path, bytes); }
    // Text bundles for every name of `direct` in the folder "mainapp", and its manifest.
    void Folder(const std::map<std::string, std::vector<std::string>>& direct) {
        // Each bundle carries its own file name as its "id", so reading "ok.abpack" back from a
        // loaded bundle proves which file was opened.
        for (auto& [name, deps] : direct) Streaming("mainapp/" + name, bundletest::TextBundle(name, {{"id", name}}));
        // The manifest lies in the folder under the folder's own name, where the manager looks for
        // it. Names inside it carry no folder: a dependency "dep.abpack" is later loaded and kept
        // as "mainapp/dep.abpack".
        Streaming("mainapp/mainapp", bundletest::ManifestBundle("mainapp", direct));
    }
    // A load left waiting by LoadAsset gets its next turns from these frames, so callbacks that
    // did not come inside the call arrive in here.
    void Step(int frames = 1) { engine::Engine::Instance().RunFrames(static_cast<uint64_t>(frames)); }
    // Looks at what is held now and does not fetch: after a dispose this is false although the
    // file still lies in the folder.
    bool Loaded(const std::string& path) const { return manager_->GetAssetBundle(path) != nullptr; }

    hubtest::LogCapture log;
    fs::path dir_;
    // Not owned. It dangles after Engine::Reset or after the manager's object is destroyed, and
    // has to be set from Instance() again.
    AssetBundleManager* manager_ = nullptr;
};

TEST_F(AssetBundleManagerTest, ManifestPathIsTheBundlesFolderFollowedByItsLastName) {
    // The file name is cut off and the last folder name is appended to the folder: "a/b/c.abpack"
    // gives "a/b" plus "b", so "a/b/b". A path with no folder name, or with nothing before its
    // first slash, gets the root manifest "StreamingAssets", and a doubled slash counts as one.
    const std::pair<const char*, const char*> cases[] = {
        {"mainapp/mainapp_font.abpack", "mainapp/mainapp"},
        {"a/b/c.abpack", "a/b/b"},
        {"x.abpack", "StreamingAssets"},
        {"/mainapp/x.abpack", "StreamingAssets"},
        {"mainapp//ui.abpack", "mainapp/mainapp"},
    };
    for (auto& [bundle, manifest] : cases) EXPECT_EQ(AssetBundleManager::GetManifestUrlByBundleUrl(bundle), manifest) << bundle;
}

TEST_F(AssetBundleManagerTest, APersistentCopyWinsAndPathsAreCaseInsensitive) {
    // "a" exists under both roots and "b" under one, so the first shows which root wins and the
    // second shows the fallback to the streaming folder.
    Streaming("mainapp/a.abpack", bundletest::TextBundle("a.abpack", {{"id", "streaming"}}));
    Streaming("mainapp/b.abpack", bundletest::TextBundle("b.abpack", {{"id", "streaming"}}));
    Persistent("mainapp/a.abpack", bundletest::TextBundle("a.abpack", {{"id", "persistent"}}));

    // No manifest and a free slot: the step never waits, so the answer comes inside the call.
    std::string a, b;
    manager_->LoadAsset("MainApp/A.abpack", [&](auto bundle) { a = TextOf(bundle, "id"); });
    manager_->LoadAsset("mainapp/b.abpack", [&](auto bundle) { b = TextOf(bundle, "id"); });
    EXPECT_EQ(a, "persistent");
    EXPECT_EQ(b, "streaming");
    // Two loads, two warnings: a manifest that was not found is not remembered, so the second load
    // looks for it again.
    EXPECT_EQ(log.Count(LogType::Warning, {"AssetBundleManager>>> 文件不存在:mainapp/mainapp"}), 2)
        << "a missing manifest is no error";

    EXPECT_EQ(manager_->GetAssetBundle("mainapp/a.abpack"), manager_->GetAssetBundle("MAINAPP/A.ABPACK"));
    // The map is keyed by the lower-cased path. Code that reads m_LoadedKV directly has to
    // lower-case first, while GetAssetBundle and LoadAsset do so themselves.
    EXPECT_TRUE(manager_->m_LoadedKV.count("mainapp/a.abpack"));
    bool again = false;
    manager_->LoadAsset("mainapp/A.abpack", [&](auto bundle) { again = bundle == manager_->GetAssetBundle("mainapp/a.abpack"); });
    EXPECT_TRUE(again) << "a loaded bundle answers before LoadAsset returns";
}

TEST_F(AssetBundleManagerTest, CallersOfOneLoadAreAnsweredLastFirstFromOneRead) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "the bundle loads" : "the bundle is missing");
        // Clears the bundles and log lines of the first round, so that the counts of 1 below hold
        // in both. The manifest survives DisposeAll, which does no harm because both rounds write
        // the same one.
        manager_->DisposeAll();
        log.Clear();
        Folder({{"page.abpack", {"dep.abpack"}}, {"dep.abpack", {}}});
        if (!present) fs::remove(dir_ / "streaming/mainapp/page.abpack");

        std::vector<std::string> answers;
        // `caller` is captured by value because the callbacks run during Step, when the loop
        // variable is gone; `answers` can be a reference because it outlives that Step.
        for (std::string caller : {"first", "second", "third"})
            manager_->LoadAsset(
                "mainapp/page.abpack", [&answers, caller](auto) { answers.push_back(caller + " loaded"); },
                [&answers, caller] { answers.push_back(caller + " failed"); });
        EXPECT_TRUE(answers.empty()) << "a dependency to load makes the step wait a frame";
        Step(3);
        std::string how = present ? " loaded" : " failed";
        // Later callers join the load already under way, and the list is answered from its end:
        // third, second, first. Success and failure use the same order.
        EXPECT_EQ(answers, (std::vector<std::string>{"third" + how, "second" + how, "first" + how}));
        EXPECT_EQ(log.Count(LogType::Info, {"bundleUrl>>>>> mainapp/page.abpack"}), 1);
        EXPECT_EQ(Loaded("mainapp/page.abpack"), present);
        // Slot and waiting list are given back on failure too; a slot kept by a failed load would
        // leave one fewer for all later loads.
        EXPECT_EQ(manager_->m_CurrentCount, 0);
        EXPECT_TRUE(manager_->m_LoadingAssets.empty());
    }
}

TEST_F(AssetBundleManagerTest, AtMostFiveLoadsRunAndTheSixthStartsOnceOneHasFinished) {
    std::map<std::string, std::vector<std::string>> direct;
    // Each page gets a dependency of its own. That makes every page wait at least a frame while it
    // holds its slot, so the limit is really reached; pages without dependencies would finish
    // inside LoadAsset one after another.
    for (int i = 1; i <= 6; ++i) {
        direct["p" + std::to_string(i) + ".abpack"] = {"d" + std::to_string(i) + ".abpack"};
        direct["d" + std::to_string(i) + ".abpack"] = {};
    }
    Folder(direct);
    // Seven entries let page i use index i; entry 0 is unused. A value of 0 means "not finished
    // yet".
    std::vector<uint64_t> finishedAt(7, 0);
    for (int i = 1; i <= 6; ++i)
        manager_->LoadAsset("mainapp/p" + std::to_string(i) + ".abpack",
                            [&finishedAt, i](auto) { finishedAt[i] = engine::Time::frameCount(); });
    EXPECT_EQ(manager_->m_CurrentCount, 5);
    // The sixth load has not even logged its start, so it waits before it touches its file.
    EXPECT_EQ(log.Count(LogType::Info, {"bundleUrl>>>>> mainapp/p6.abpack"}), 0);

    uint64_t sixthStarted = 0;
    int listener = engine::Log::AddListener([&](const std::string& line, const std::string&, LogType) {
        if (line == "bundleUrl>>>>> mainapp/p6.abpack") sixthStarted = engine::Time::frameCount();
    });
    Step(5);
    // Removed before the first ASSERT, which leaves the test at once when it fails: the listener
    // refers to `sixthStarted`, and a line logged after that would reach a dead variable.
    engine::Log::RemoveListener(listener);
    // The range covers entries 1 to 5 and leaves out the unused 0 and the sixth page. If one of
    // the five had not finished, the minimum would be 0 and the next check would stop the test.
    uint64_t firstFinished = *std::min_element(finishedAt.begin() + 1, finishedAt.begin() + 6);
    ASSERT_GT(firstFinished, 0u);
    EXPECT_EQ(sixthStarted, firstFinished) << "the waiting load tests once per frame, after the earlier ones ran";
    EXPECT_GT(finishedAt[6], firstFinished);
    EXPECT_EQ(manager_->m_CurrentCount, 0);
}

TEST_F(AssetBundleManagerTest, OnceACommonBundleIsLoadedNoFurtherDependencyIsLoaded) {
    struct Case {
        const char* what;
        // `commonFirst` loads the common bundle before the page. `pageDeps` holds bare manifest
        // names, whereas `loaded` and `notLoaded` hold full paths as the manager keeps them.
        bool commonFirst;
        std::vector<std::string> pageDeps;
        std::vector<std::string> loaded, notLoaded;
    };
    // The common bundle is looked for before each dependency, not once per page. In the third case
    // it is itself the first dependency: it is not loaded yet, so it loads, and then "x.abpack" is
    // skipped.
    const Case cases[] = {
        {"without a common bundle", false, {"x.abpack", "y.abpack"}, {"mainapp/x.abpack", "mainapp/y.abpack"}, {}},
        {"common bundle loaded before", true, {"x.abpack", "y.abpack"}, {}, {"mainapp/x.abpack", "mainapp/y.abpack"}},
        {"common bundle as the first dependency", false, {"mainapp_comm.abpack", "x.abpack"},
         {"mainapp/mainapp_comm.abpack"}, {"mainapp/x.abpack"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Manifests are kept for the manager's life, so each case gets a folder of its own.
        engine::Engine::Reset(engine::ClockKind::Virtual);
        // The reset ended the former manager. This new one holds no manifest, so it reads the one
        // written next and not the dependencies of the case before.
        manager_ = AssetBundleManager::Instance();
        Folder({{"page.abpack", c.pageDeps}, {"x.abpack", {}}, {"y.abpack", {}}, {"mainapp_comm.abpack", {}}});
        // This bundle has no dependencies, so it is loaded by the time the call returns and the
        // page's load finds it there.
        if (c.commonFirst) manager_->LoadAsset("mainapp/mainapp_comm.abpack");
        bool done = false;
        manager_->LoadAsset("mainapp/page.abpack", [&](auto bundle) { done = bundle != nullptr; });
        Step(4);
        // Skipped dependencies do not count as failures: the page is delivered in all three cases.
        EXPECT_TRUE(done);
        for (auto& path : c.loaded) EXPECT_TRUE(Loaded(path)) << path;
        for (auto& path : c.notLoaded) EXPECT_FALSE(Loaded(path)) << path;
    }
}

TEST_F(AssetBundleManagerTest, DependenciesLoadFirstAndTheBundlesDescriptionsResolveIntoThem) {
    // page -> ui -> tex; the page's template and scene name an asset of "tex".
    Streaming("mainapp/tex.abpack", bundletest::TextBundle("tex.abpack", {{"greeting", "hello"}}));
    Streaming("mainapp/ui.abpack", bundletest::TextBundle("ui.abpack", {{"id", "ui"}}));
    engine::AssetBundleWriter page("page.abpack");
    // {"asset": "greeting"} is a reference by name. The page bundle holds no such asset and the
    // page lists only "ui" as a direct dependency, so the name can be found only by searching
    // indirect dependencies as well.
    json probe = {{"type", "SceneProbe"}, {"fields", {{"icon", {{"asset", "greeting"}}}}}};
    page.Add("Card", engine::BundleAssetType::Template, json{{"name", "Card"}, {"components", {probe}}}.dump(), ".json");
    page.Add("Page", engine::BundleAssetType::Scene,
             json{{"name", "Page"}, {"objects", {{{"name", "Root"}, {"components", {probe}}}}}}.dump(), ".json");
    Streaming("mainapp/page.abpack", *page.Write());
    // Only direct dependencies are written here; the manager has to work out page -> ui -> tex
    // itself.
    Streaming("mainapp/mainapp", bundletest::ManifestBundle("mainapp", {{"page.abpack", {"ui.abpack"}},
                                                                          {"ui.abpack", {"tex.abpack"}},
                                                                          {"tex.abpack", {}}}));

    std::vector<std::string> seenAtLoad;
    std::shared_ptr<engine::AssetBundle> loaded;
    manager_->LoadAsset("mainapp/page.abpack", [&](auto bundle) {
        loaded = bundle;
        // The snapshot is taken inside the callback to show that the page and both dependencies
        // are already in the map when the caller is told. It is sorted below, since the map's own
        // order is not part of what is tested.
        for (auto& [path, b] : manager_->m_LoadedKV) seenAtLoad.push_back(path);
    });
    Step(3);
    ASSERT_TRUE(loaded);
    std::sort(seenAtLoad.begin(), seenAtLoad.end());
    EXPECT_EQ(seenAtLoad, (std::vector<std::string>{"mainapp/page.abpack", "mainapp/tex.abpack", "mainapp/ui.abpack"}));
    auto order = log.Lines(LogType::Info);
    auto tex = std::find(order.begin(), order.end(), "AssetBundleManager>>> 加载依赖成功:mainapp/tex.abpack");
    auto ui = std::find(order.begin(), order.end(), "AssetBundleManager>>> 加载依赖成功:mainapp/ui.abpack");
    EXPECT_LT(tex, ui) << "deepest dependency first";
    // Needed beside the comparison above: with the "ui" line missing, `ui` would be end() and a
    // found `tex` would still be less than it. Together the two checks prove that both lines were
    // logged.
    EXPECT_NE(ui, order.end());
    // The answer is the whole chain, deepest first, with the folder put before each name, and
    // mixed case in the question makes no difference.
    EXPECT_EQ(manager_->GetDependBundles("MainApp/Page.abpack"),
              (std::vector<std::string>{"mainapp/tex.abpack", "mainapp/ui.abpack"}));

    auto greeting = manager_->GetAssetBundle("mainapp/tex.abpack")->LoadAsset("greeting");
    auto* card = engine::SceneReader::Instantiate(*loaded->LoadAsset<engine::ObjectTemplate>("Card"));
    ASSERT_TRUE(card);
    // Compares pointers: the template's field holds the very object that the "tex" bundle hands
    // out, not a second copy.
    EXPECT_EQ(card->GetComponent<scenetest::SceneProbe>()->icon, greeting);

    // The loaded bundle's scene opens by name, and not once it is disposed.
    engine::SceneManager::LoadScene("Page");
    // LoadScene takes effect in a following frame, so the active scene is checked only after a
    // step; LoadSceneNow further down answers at once.
    Step();
    ASSERT_EQ(engine::SceneManager::GetActiveScene().name(), "Page");
    auto* root = engine::SceneManager::GetActiveScene().GetRootGameObjects().front();
    EXPECT_EQ(root->GetComponent<scenetest::SceneProbe>()->icon, greeting);
    manager_->DisposeAsset("mainapp/PAGE.abpack");
    EXPECT_FALSE(Loaded("mainapp/page.abpack"));
    EXPECT_TRUE(Loaded("mainapp/ui.abpack")) << "dependencies stay";
    EXPECT_FALSE(engine::SceneManager::LoadSceneNow("Page"));
    EXPECT_EQ(log.Count(LogType::Info, {"AssetBundleManager>>> Dispose:mainapp/page.abpack"}), 1);
}

TEST_F(AssetBundleManagerTest, BrokenBundlesFailTheirCallersButBrokenDependenciesDoNot) {
    Folder({{"page.abpack", {"dep.abpack"}}, {"dep.abpack", {}}, {"cut.abpack", {}}, {"ok.abpack", {"dep.abpack"}}});
    std::string page = bundletest::TextBundle("page.abpack", {{"id", "page"}});
    // Drops the last 12 bytes, so the file exists and begins like a good bundle but does not open.
    // That separates it from "none.abpack", which has no file at all.
    Streaming("mainapp/cut.abpack", page.substr(0, page.size() - 12));

    int failed = 0;
    manager_->LoadAsset("mainapp/cut.abpack", nullptr, [&] { ++failed; });
    manager_->LoadAsset("mainapp/none.abpack", nullptr, [&] { ++failed; });
    // Neither bundle has a dependency to wait for, so both failures arrive before LoadAsset
    // returns. The null success callback is allowed.
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(Loaded("mainapp/cut.abpack"));
    // A caller that asks again from its failure callback starts a load of its own and hears of it.
    int retried = 0;
    // The failed load must be off the waiting list before its callback runs. Otherwise the inner
    // call would join a load whose callers are already being answered, and `retried` would stay 0.
    manager_->LoadAsset("mainapp/none.abpack", nullptr,
                        [&] { manager_->LoadAsset("mainapp/none.abpack", nullptr, [&] { ++retried; }); });
    EXPECT_EQ(retried, 1);
    EXPECT_TRUE(manager_->m_LoadingAssets.empty());
    // One warning from the first try and two from the retry pair make 3: a failure is not
    // remembered, so each load looks for the file again.
    EXPECT_EQ(log.Count(LogType::Warning, {"AssetBundleManager>>> 文件不存在:mainapp/none.abpack"}), 3);
    EXPECT_EQ(log.Count(LogType::Warning, {"cut.abpack", "does not load as a bundle"}), 1);

    Streaming("mainapp/dep.abpack", "not a bundle");
    std::string id;
    // The damaged dependency is logged and skipped, and the page that needs it still reaches its
    // caller as a loaded bundle.
    manager_->LoadAsset("mainapp/ok.abpack", [&](auto bundle) { id = TextOf(bundle, "id"); });
    Step(2);
    EXPECT_EQ(id, "ok.abpack");
    EXPECT_FALSE(Loaded("mainapp/dep.abpack"));
    EXPECT_EQ(log.Count(LogType::Warning, {"AssetBundleManager>>> 加载失败:mainapp/dep.abpack"}), 1);
    EXPECT_EQ(manager_->m_CurrentCount, 0);

    // A path that climbs out of the app's folders is never read.
    bundletest::WriteFile(dir_ / "outside.abpack", page);
    manager_->LoadAsset("../outside.abpack", nullptr, [&] { ++failed; });
    EXPECT_EQ(failed, 3);
}

TEST_F(AssetBundleManagerTest, DisposeAllKeepsExcludedBundlesDropsRunningLoadsAndKeepsManifests) {
    Folder({{"mainapp_font.abpack", {}}, {"ui.abpack", {}}, {"page.abpack", {"dep.abpack"}}, {"dep.abpack", {}}});
    manager_->LoadAsset("mainapp/mainapp_font.abpack");
    manager_->LoadAsset("mainapp/ui.abpack");
    // Holding the pointer keeps the object alive but not its content, which the dispose below
    // empties.
    auto taken = manager_->GetAssetBundle("mainapp/ui.abpack")->LoadAsset<engine::TextAsset>("id");

    // An exclude entry matches as a part of the path: "font" keeps "mainapp/mainapp_font.abpack".
    manager_->DisposeAll({"font"});
    EXPECT_TRUE(Loaded("mainapp/mainapp_font.abpack"));
    EXPECT_FALSE(Loaded("mainapp/ui.abpack"));
    EXPECT_TRUE(taken->text().empty()) << "objects taken from a disposed bundle are unloaded with it";
    EXPECT_TRUE(manager_->m_ManifestKV.count("mainapp/mainapp"));

    bool answered = false;
    manager_->LoadAsset("mainapp/page.abpack", [&](auto) { answered = true; }, [&] { answered = true; });
    // The page waits for its dependency and holds one slot; loading the dependency takes no second
    // one.
    EXPECT_EQ(manager_->m_CurrentCount, 1);
    // Called in the middle of that load. Neither callback may come later, and the slot has to be
    // free again although the load did not reach its end.
    manager_->DisposeAll();
    Step(3);
    EXPECT_FALSE(answered) << "stopped loads never call back";
    EXPECT_EQ(manager_->m_CurrentCount, 0);
    EXPECT_TRUE(manager_->m_LoadingAssets.empty());
    EXPECT_TRUE(manager_->m_LoadedKV.empty()) << "an empty exclude list disposes everything";
    EXPECT_TRUE(manager_->m_ManifestKV.count("mainapp/mainapp"));

    manager_->LoadAsset("mainapp/page.abpack", [&](auto) { answered = true; });
    Step(2);
    EXPECT_TRUE(answered) << "the manager loads again after a dispose";
}

TEST_F(AssetBundleManagerTest, DisposeAllFromACallbackDropsTheOtherCallersAndFreesTheSlot) {
    Folder({{"page.abpack", {"dep.abpack"}}, {"dep.abpack", {}}});
    std::vector<std::string> answers;
    manager_->LoadAsset("mainapp/page.abpack", [&](auto) { answers.push_back("first"); });
    manager_->LoadAsset("mainapp/page.abpack", [&](auto) {
        answers.push_back("second");
        manager_->DisposeAll();
    });
    // The last to join is answered first, so "second" runs and disposes while "first" is still on
    // the list and is then dropped.
    Step(3);
    EXPECT_EQ(answers, std::vector<std::string>{"second"});
    // DisposeAll already sets the count to 0 during the callback; giving the slot back once more
    // afterwards would make it -1 and let six loads run.
    EXPECT_EQ(manager_->m_CurrentCount, 0) << "the stopped step gives back no slot it no longer holds";
}

TEST_F(AssetBundleManagerTest, DestroyingTheManagerFromACallbackAnswersNoOneElseAndTouchesNothing) {
    Folder({{"page.abpack", {"dep.abpack"}}, {"dep.abpack", {}}, {"solo.abpack", {}}});
    std::vector<std::string> answers;
    auto destroy = [&](const char* who) {
        // The `auto...` parameter lets one helper serve as success callback, called with a bundle,
        // and as failure callback, called with nothing. `manager_` is read when the callback runs,
        // so the helper destroys whichever manager is current.
        return [&, who](auto...) {
            answers.push_back(who);
            // Immediate means the manager is gone before this callback returns. The manager's code
            // that called it must therefore touch no member afterwards, on any of its answering
            // paths.
            engine::GameObject::Destroy(manager_->gameObject(), engine::DestroyMode::Immediate);
        };
    };
    // Two callers of one load: the last to join is answered first, and it destroys the manager.
    manager_->LoadAsset("mainapp/page.abpack", [&](auto) { answers.push_back("first"); });
    manager_->LoadAsset("mainapp/page.abpack", destroy("second"));
    Step(3);
    EXPECT_EQ(answers, std::vector<std::string>{"second"});
    EXPECT_FALSE(AssetBundleManager::IsInited());

    // A load that answers inside the call, and a failure.
    manager_ = AssetBundleManager::Instance();
    manager_->LoadAsset("mainapp/solo.abpack", destroy("solo"));
    EXPECT_FALSE(AssetBundleManager::IsInited());
    // Instance() makes a new manager once the old one is destroyed; each part of the test starts
    // from a fresh one.
    manager_ = AssetBundleManager::Instance();
    manager_->LoadAsset("mainapp/none.abpack", nullptr, destroy("none"));
    EXPECT_FALSE(AssetBundleManager::IsInited());
    EXPECT_EQ(answers, (std::vector<std::string>{"second", "solo", "none"}));

    // A last manager loads the same page normally, which shows that the destroyed ones left no
    // slot or waiting caller behind.
    manager_ = AssetBundleManager::Instance();
    bool loaded = false;
    manager_->LoadAsset("mainapp/page.abpack", [&](auto bundle) { loaded = bundle != nullptr; });
    Step(3);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(manager_->m_CurrentCount, 0);
}

// The font the text functions hand out comes from the font bundle; once that bundle is disposed
// (which empties the font), the font is asked for again instead of the emptied one.
TEST_F(AssetBundleManagerTest, TheChineseFontGoesWithItsDisposedBundle) {
    hub::Util::ResetForTests();
    auto fontBundle = [](const std::string& data) {
        engine::AssetBundleWriter writer("mainapp_font.abpack");
        writer.Add("chineseFont", engine::BundleAssetType::Font, data, ".ttf");
        return *writer.Write();
    };
    Streaming("mainapp/mainapp_font.abpack", fontBundle("first face"));
    Streaming("mainapp/mainapp", bundletest::ManifestBundle("mainapp", {{"mainapp_font.abpack", {}}}));

    // This call starts the load and returns the default font. No frame is stepped before the next
    // call, which already finds the bundle loaded.
    EXPECT_EQ(hub::Util::GetChineseFont(), hub::Util::GetDefaultFont()) << "the bundle loads meanwhile";
    auto first = hub::Util::GetChineseFont();
    ASSERT_NE(first, hub::Util::GetDefaultFont());
    EXPECT_EQ(first->data, "first face");

    // Replacing the file changes nothing while the first bundle is held. Only after the dispose
    // does a request read it again, passing through the default font once more.
    Streaming("mainapp/mainapp_font.abpack", fontBundle("second face"));
    manager_->DisposeAsset("mainapp/mainapp_font.abpack");
    EXPECT_EQ(hub::Util::GetChineseFont(), hub::Util::GetDefaultFont());
    auto second = hub::Util::GetChineseFont();
    ASSERT_NE(second, hub::Util::GetDefaultFont());
    EXPECT_EQ(second->data, "second face");

    manager_->DisposeAll();
    EXPECT_EQ(hub::Util::GetChineseFont(), hub::Util::GetDefaultFont());
    hub::Util::ResetForTests();
}

TEST_F(AssetBundleManagerTest, TheAsynchronousManifestLoadCallsBackOnceTheManifestIsKept) {
    Folder({{"a.abpack", {"b.abpack"}}, {"b.abpack", {}}});
    Streaming("StreamingAssets", bundletest::ManifestBundle("StreamingAssets", {{"top.abpack", {}}}));
    // The second url is the root manifest, which serves bundles that lie in no folder.
    for (const char* url : {"mainapp/mainapp", "StreamingAssets"}) {
        SCOPED_TRACE(url);
        int calls = 0;
        manager_->LoadAssetBundleManifest(url, [&] { ++calls; });
        Step();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(manager_->m_ManifestKV.count(url));
        EXPECT_TRUE(manager_->m_LoadedKV.empty()) << "the manifest bundle itself is not kept";
        // No step follows this call, so the second count can come only from inside it.
        manager_->LoadAssetBundleManifest(url, [&] { ++calls; });
        EXPECT_EQ(calls, 2) << "a kept manifest answers at once";
    }
    EXPECT_EQ(manager_->GetDependBundles("mainapp/a.abpack"), std::vector<std::string>{"mainapp/b.abpack"});
    // Two calls but one success line: the second was answered from m_ManifestKV without a load.
    EXPECT_EQ(log.Count(LogType::Info, {"AssetBundleManager>>>>> 加载Manifest成功 :mainapp/mainapp"}), 1);
}

TEST_F(AssetBundleManagerTest, AFullSceneChangeDisposesEveryBundleWhenAsked) {
    Folder({{"a.abpack", {}}});
    engine::SceneManager::RegisterScene("Other", engine::SceneSource{json{{"name", "Other"}}, nullptr});
    manager_->LoadAsset("mainapp/a.abpack");
    engine::SceneManager::LoadSceneNow("Other");
    EXPECT_TRUE(Loaded("mainapp/a.abpack")) << "off unless configured";

    // The flag is read at the moment of the scene change, so setting it on a running manager is
    // enough. Loading "Other" over itself counts as a full change too.
    manager_->disposeAssetsOnSceneLoad = true;
    engine::SceneManager::LoadSceneNow("Other", engine::LoadSceneMode::Additive);
    EXPECT_TRUE(Loaded("mainapp/a.abpack")) << "an additive load keeps them";
    engine::SceneManager::LoadSceneNow("Other");
    EXPECT_FALSE(Loaded("mainapp/a.abpack"));
}

TEST_F(AssetBundleManagerTest, WithoutDebugOnlyTheUnconditionalLinesAreLogged) {
    Folder({{"a.abpack", {}}});
    manager_->debug = false;
    manager_->LoadAsset("mainapp/a.abpack");
    manager_->LoadAsset("mainapp/missing.abpack");
    EXPECT_EQ(log.Count(LogType::Info, {"bundleUrl>>>>> mainapp/a.abpack"}), 1);
    // This line comes once per LoadAsset call, so two loads give 2 although the manifest is kept
    // after the first.
    EXPECT_EQ(log.Count(LogType::Info, {"bundleUrl>>>>> mainapp/mainapp"}), 2);
    // The prefix covers the manager's own messages, including the dispose and dependency lines;
    // `debug` silences those but not the "bundleUrl" lines.
    EXPECT_EQ(log.Count(LogType::Info, {"AssetBundleManager>>"}), 0);
    EXPECT_EQ(log.Count(LogType::Warning, {"文件不存在"}), 0);
}

} // namespace
