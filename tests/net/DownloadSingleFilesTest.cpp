/*
 * Runs the download queue on a virtual-clock engine against a loopback server and checks what it
 * starts, reports, writes and logs. A test queues assets, steps frames until a callback has been
 * heard, and then compares the slots, the waiting entries, the files on disk and the order of the
 * callbacks. Where the order of endings matters, the server holds answers by name. A name must be
 * held before its asset is queued, or the answer could arrive before the test looks.
 */
#include "hub/net/DownloadSingleFiles.h"

#include "engine/core/Scene.h"
#include "hub/core/OperatorSettings.h"
#include "net/DownloadQueueFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using hub::DownloadSingleFiles;
using Asset = hub::DownloadSingleFiles::Asset;
using AssetPtr = std::shared_ptr<Asset>;
using nettest::BodyOf;
using nettest::ReadFile;
namespace fs = std::filesystem;

// The callbacks made here write to `events` through `this`. The fixture's TearDown resets the
// engine while this object still exists.
class DownloadSingleFilesTest : public nettest::DownloadFixture {
protected:
    // Asks for the instance on every call and keeps no pointer, because one test destroys the
    // queue and goes on with a new one.
    static DownloadSingleFiles& queue() { return *DownloadSingleFiles::Instance(); }

    // An asset of /files/NAME to dir/NAME that notes its end in `events`.
    AssetPtr MakeAsset(const std::string& name) {
        // One name serves as the server's file, the target in `dir` and the text of the event, so
        // a test can follow a file through all three by its name.
        auto asset = std::make_shared<Asset>(FileUrl(name), (dir / name).string());
        asset->onComplete = [this, name](const AssetPtr&) { events.push_back("complete " + name); };
        asset->onError = [this, name] { events.push_back("error " + name); };
        return asset;
    }
    // Items of the queue that hold `asset`.
    static int ItemsOf(const AssetPtr& asset) {
        int n = 0;
        // Compares pointers, not addresses or targets, and adds 0 or 1 for each item. A result of
        // 0 means the asset has no item: it is still waiting, or its item has been removed.
        for (auto* item : queue().gameObject()->GetComponentsInChildren<hub::CustomDownloader::Item>(true))
            n += item->asset() == asset;
        return n;
    }
    // Tells that an event came at least once. Tests that care about repeats compare the size or
    // the whole of `events`.
    bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    std::vector<std::string> events;
};

TEST_F(DownloadSingleFilesTest, TheQueueIsOneObjectKeptAcrossSceneChanges) {
    DownloadSingleFiles* first = DownloadSingleFiles::Instance();
    EXPECT_TRUE(DownloadSingleFiles::IsInited());
    EXPECT_EQ(first->gameObject()->name(), "[DownloadManager]");
    // The default limit, which the next test relies on when it expects ten running files.
    EXPECT_EQ(first->maxLoadingCount, 10);
    engine::Engine::Instance().ReplaceScenes(std::make_unique<engine::Scene>("Next"));
    EXPECT_EQ(DownloadSingleFiles::Instance(), first);
}

TEST_F(DownloadSingleFilesTest, TenStartOnTenFramesAndTheEleventhInThePassThatRemovesAFinishedOne) {
    std::vector<AssetPtr> assets;
    // Twelve is two more than the limit of ten, so two assets are still waiting when every slot is
    // taken.
    for (int i = 0; i < 12; ++i) {
        std::string name = "f" + std::to_string(i);
        HoldFile(name);
        assets.push_back(MakeAsset(name));
        queue().LoadAsset(assets.back());
    }
    // With the default pace one file starts per frame, in the order queued: after frame 1 there is
    // 1 running and 11 waiting, after frame 10 there are 10 and 2, and frame n has started
    // assets[n - 1].
    for (size_t frame = 1; frame <= 10; ++frame) {
        Step();
        EXPECT_EQ(queue().runningCount(), frame);
        EXPECT_EQ(queue().waitingAssets().size(), 12 - frame);
        EXPECT_EQ(ItemsOf(assets[frame - 1]), 1);
    }
    // With all the slots taken and every answer held, more frames must start nothing.
    engine::Engine::Instance().RunFrames(5);
    EXPECT_EQ(queue().runningCount(), 10u);
    EXPECT_EQ(queue().waitingAssets().size(), 2u);

    // f4 sits in the middle of the running files, so its slot has to come free while older ones
    // are still busy. Then f10, the first of the two waiting, takes it and only f11 is left.
    Release("f4");
    ASSERT_TRUE(RunUntil([&] { return Has("complete f4"); }));
    // The finished item gives its slot back in the frame it ended, which starts the eleventh.
    EXPECT_EQ(ItemsOf(assets[4]), 0);
    EXPECT_EQ(ItemsOf(assets[10]), 1);
    EXPECT_EQ(queue().runningCount(), 10u);
    EXPECT_EQ(queue().waitingAssets().size(), 1u);

    ReleaseAll();
    // Waits for both conditions: the event tells that a callback ran, the count that the item has
    // given its slot back.
    ASSERT_TRUE(RunUntil([&] { return events.size() == 12 && queue().runningCount() == 0; }));
    for (int i = 0; i < 12; ++i) {
        std::string name = "f" + std::to_string(i);
        EXPECT_EQ(ReadFile(dir / name), BodyOf(name));
        EXPECT_TRUE(Logged("DownloadSingleFiles>> start load:" + (dir / name).string()));
        EXPECT_TRUE(Logged("DownloadSingleFiles>> success:" + (dir / name).string()));
    }
    // Finished items must not stay behind as children of the queue's object.
    EXPECT_EQ(queue().gameObject()->childCount(), 0);
}

// One at a time, each file starts in the frame the one before it ended: a slot is never held
// for a frame after its file is done.
TEST_F(DownloadSingleFilesTest, AFinishedFileHandsItsSlotOnInTheFrameItEnds) {
    // Set before the first call of queue() in this test, so the queue is first used with the limit
    // already in place.
    hub::OperatorSettings::Get().downloadsAtOnce = 1;
    constexpr int kFiles = 6;
    std::vector<AssetPtr> assets;
    for (int i = 0; i < kFiles; ++i) {
        assets.push_back(MakeAsset("s" + std::to_string(i)));
        queue().LoadAsset(assets.back());
    }
    std::vector<uint64_t> started(kFiles, 0), ended(kFiles, 0);
    // Steps by hand instead of with RunUntil, because every single frame has to be sampled for
    // starts and ends. The cap of 3000 frames turns a hang into the failed size check below.
    for (int frames = 0; frames < 3000 && events.size() < kFiles; ++frames) {
        Step();
        const uint64_t frame = engine::Engine::Instance().timeState().frameCount;
        for (int i = 0; i < kFiles; ++i) {
            // Zero stands for "not seen yet", so only the first frame in which the item or the
            // event shows up is kept.
            if (started[i] == 0 && ItemsOf(assets[i]) == 1) started[i] = frame;
            if (ended[i] == 0 && Has("complete s" + std::to_string(i))) ended[i] = frame;
        }
    }
    ASSERT_EQ(events.size(), static_cast<size_t>(kFiles));
    for (int i = 1; i < kFiles; ++i) {
        // Without this check two frames that were never noted would both be 0 and pass as equal.
        // File 0 has no predecessor, so the loop starts at 1.
        EXPECT_NE(ended[i - 1], 0u);
        EXPECT_EQ(started[i], ended[i - 1]) << "file " << i;
    }
}

// The operator may let the queue start several files a frame and run more at once.
TEST_F(DownloadSingleFilesTest, TheOperatorsSettingsSetThePace) {
    hub::OperatorSettings::Get().downloadStartsPerFrame = 3;
    hub::OperatorSettings::Get().downloadsAtOnce = 4;
    EXPECT_EQ(queue().startsPerFrame, 3);
    EXPECT_EQ(queue().maxLoadingCount, 4);
    std::vector<AssetPtr> assets;
    for (int i = 0; i < 9; ++i) {
        std::string name = "p" + std::to_string(i);
        HoldFile(name);
        assets.push_back(MakeAsset(name));
        queue().LoadAsset(assets.back());
    }
    // Three start in the first frame. The second could start three more, but the limit of four
    // leaves room for one, so 9 - 4 = 5 go on waiting.
    Step();
    EXPECT_EQ(queue().runningCount(), 3u);
    Step();
    EXPECT_EQ(queue().runningCount(), 4u);
    engine::Engine::Instance().RunFrames(3);
    EXPECT_EQ(queue().runningCount(), 4u);
    EXPECT_EQ(queue().waitingAssets().size(), 5u);

    // Three end together: all three slots are taken again in one pass.
    for (const char* name : {"p0", "p1", "p2"}) Release(name);
    ASSERT_TRUE(RunUntil([&] { return Has("complete p0") && Has("complete p1") && Has("complete p2"); }));
    // The three answers may arrive in different frames; this step gives the queue a pass after the
    // last of them.
    Step();
    EXPECT_EQ(queue().runningCount(), 4u);
    // p4, p5 and p6 have taken the free slots: 5 - 3 = 2 are left, and the item of assets[6] shows
    // that the third slot was filled too.
    EXPECT_EQ(queue().waitingAssets().size(), 2u);
    EXPECT_EQ(ItemsOf(assets[6]), 1);

    ReleaseAll();
    ASSERT_TRUE(RunUntil([&] { return events.size() == 9; }));
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(Has("complete p" + std::to_string(i)));
}

// Files fetched one after another from one server go over the connection already open to it.
TEST_F(DownloadSingleFilesTest, QueuedFilesReuseTheOpenConnection) {
    // With one file at a time the queue never needs a second connection for files that overlap.
    hub::OperatorSettings::Get().downloadsAtOnce = 1;
    // Five is also the number of requests the server answers on one connection, so a sixth file
    // would need another one.
    for (int i = 0; i < 5; ++i) queue().LoadAsset(MakeAsset("c" + std::to_string(i)));
    ASSERT_TRUE(RunUntil([&] { return events.size() == 5; }));
    EXPECT_EQ(served().size(), 5u);
    // Counts the distinct client ports the server saw; a new connection for each file would
    // normally show several.
    EXPECT_EQ(connectionsUsed(), 1u);
}

TEST_F(DownloadSingleFilesTest, AnExistingTargetIsLeftAsItIsAndCountsAsWritten) {
    { std::ofstream(dir / "kept") << "old content"; }
    auto asset = MakeAsset("kept");
    AssetPtr reported;
    // Replaces the callback from MakeAsset, so the end shows in `reported` and not in `events`.
    asset->onComplete = [&](const AssetPtr& a) { reported = a; };
    queue().LoadAsset(asset);
    ASSERT_TRUE(RunUntil([&] { return reported != nullptr; }));
    EXPECT_EQ(reported, asset);
    // The server would have answered "body of kept", so the old text proves that nothing was
    // written over it.
    EXPECT_EQ(ReadFile(dir / "kept"), "old content");
}

TEST_F(DownloadSingleFilesTest, FilesInNewFoldersAreWrittenWholeIncludingEmptyOnes) {
    // Neither `a` nor `b` exists yet. The target's name differs from the one in the URL, and the
    // body must be that of the URL's name.
    auto nested = std::make_shared<Asset>(FileUrl("n"), (dir / "a" / "b" / "n_").string());
    bool done = false;
    nested->onComplete = [&](const AssetPtr&) { done = true; };
    queue().LoadAsset(nested);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(ReadFile(dir / "a" / "b" / "n_"), BodyOf("n"));
}

// Every way a file can fail ends in onError with nothing written at the target, and the failed
// item keeps its slot.
TEST_F(DownloadSingleFilesTest, FailuresAreReportedThroughOnErrorAndWriteNothing) {
    // Shortens the wait for the /stall case, which sends 10 of its 1000 bytes and then nothing
    // more.
    hub::OperatorSettings::Get().downloadStallSeconds = 0.2;
    { std::ofstream(dir / "plain-file") << "x"; }
    struct Case {
        const char* what;
        std::string url;
        fs::path target;
    };
    // The last two cases fail on the disk and not on the network: `plain-file` is a regular file,
    // so no folder can be made beneath it, and a name of 300 characters is over the 255 that
    // common file systems allow.
    const std::vector<Case> cases = {
        {"an error status", Url("/missing"), dir / "missing"},
        {"an unreachable host", "http://127.0.0.1:" + std::to_string(nettest::ClosedPort()) + "/x", dir / "unreachable"},
        {"a stalled transfer", Url("/stall"), dir / "stalled"},
        {"a folder that cannot be made", FileUrl("f"), dir / "plain-file" / "sub" / "f"},
        {"a file that cannot be made", FileUrl("f"), dir / std::string(300, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto asset = std::make_shared<Asset>(c.url, c.target.string());
        int errors = 0;
        bool completed = false;
        asset->onError = [&] { ++errors; };
        asset->onComplete = [&](const AssetPtr&) { completed = true; };
        // The queue lives through all the cases and each failure keeps its slot, so the count
        // grows from 0 to 5. The default limit of ten leaves room for them.
        size_t slotsBefore = queue().runningCount();
        queue().LoadAsset(asset);
        ASSERT_TRUE(RunUntil([&] { return errors > 0; }));
        // Runs on after the first report, so that a second onError or a late onComplete would be
        // noticed.
        engine::Engine::Instance().RunFrames(3);
        EXPECT_EQ(errors, 1);
        EXPECT_FALSE(completed);
        std::error_code ec;
        // The overload with an error code is needed: looking up the 300-character name is itself
        // an error, for which the other overload throws.
        EXPECT_FALSE(fs::exists(c.target, ec));
        EXPECT_TRUE(Logged("DownloadSingleFiles>> error:" + c.target.string()));
        EXPECT_EQ(queue().runningCount(), slotsBefore + 1);
    }
}

TEST_F(DownloadSingleFilesTest, AGroupWithAFailingSecondFileReportsTheFailureOnceThenLoaded) {
    // With g1 and g3 held, the missing second file has to be the first to end, which fixes the
    // order of the calls.
    HoldFile("g1");
    HoldFile("g3");
    auto first = MakeAsset("g1");
    auto second = std::make_shared<Asset>(Url("/missing"), (dir / "g2").string());
    auto third = MakeAsset("g3");
    std::vector<AssetPtr> group{first, second, third};
    std::vector<std::string> calls;
    queue().LoadGroup(
        group,
        [&](const std::vector<AssetPtr>& g) {
            EXPECT_EQ(g, group);
            calls.push_back("loaded");
        },
        [&](const std::vector<AssetPtr>& g) {
            EXPECT_EQ(g, group);
            calls.push_back("failed");
        },
        [&](const std::vector<AssetPtr>& g, float p) {
            EXPECT_EQ(g, group);
            // Adding 0.5 rounds to the nearest percent: 2/3 gives 66.67 + 0.5, cut to 67.
            calls.push_back("progress " + std::to_string(static_cast<int>(p * 100 + 0.5f)));
        });
    // The failure comes first; the other two are then released one after the other.
    ASSERT_TRUE(RunUntil([&] { return calls.size() == 1; }));
    Release("g1");
    ASSERT_TRUE(RunUntil([&] { return calls.size() == 2; }));
    Release("g3");
    // The last file brings two calls, its progress and then "loaded", so the count goes from 2 to
    // 4. The failed file brings only "failed": there is no "progress 33" in the list.
    ASSERT_TRUE(RunUntil([&] { return calls.size() == 4; }));
    engine::Engine::Instance().RunFrames(3);
    // A failure counts as an ended file: the fractions after it include it.
    EXPECT_EQ(calls, (std::vector<std::string>{"failed", "progress 67", "progress 100", "loaded"}));
    EXPECT_FALSE(fs::exists(dir / "g2"));
    EXPECT_TRUE(events.empty());  // the group's callbacks replaced the assets' own
}

TEST_F(DownloadSingleFilesTest, DisposeAllAtTheFirstFailureSilencesTheRestOfTheGroup) {
    HoldFile("g1");
    HoldFile("g3");
    std::vector<AssetPtr> group{MakeAsset("g1"), std::make_shared<Asset>(Url("/missing"), (dir / "g2").string()),
                                MakeAsset("g3")};
    std::vector<std::string> calls;
    queue().LoadGroup(
        group, [&](const std::vector<AssetPtr>&) { calls.push_back("loaded"); },
        [&](const std::vector<AssetPtr>&) {
            calls.push_back("failed");
            // Called while the queue is still reporting the failure, so DisposeAll has to work
            // from inside the group's callback.
            queue().DisposeAll();
        },
        [&](const std::vector<AssetPtr>&, float) { calls.push_back("progress"); });
    ASSERT_TRUE(RunUntil([&] { return calls.size() == 1; }));
    // Lets the held answers go out after the disposal. The 30 frames give them time to arrive, and
    // they must be neither reported nor written.
    ReleaseAll();
    engine::Engine::Instance().RunFrames(30);
    EXPECT_EQ(calls, (std::vector<std::string>{"failed"}));
    EXPECT_FALSE(fs::exists(dir / "g1"));
    EXPECT_FALSE(fs::exists(dir / "g3"));
    // The failed item, which would otherwise keep its slot, is gone as well.
    EXPECT_EQ(queue().runningCount(), 0u);
    EXPECT_EQ(queue().gameObject()->childCount(), 0);
}

TEST_F(DownloadSingleFilesTest, AnEmptyGroupReportsNothing) {
    int calls = 0;
    // All three callbacks share one counter, so not even onLoaded may come. A caller must not wait
    // for it with an empty list.
    queue().LoadGroup({}, [&](const std::vector<AssetPtr>&) { ++calls; }, [&](const std::vector<AssetPtr>&) { ++calls; },
                      [&](const std::vector<AssetPtr>&, float) { ++calls; });
    engine::Engine::Instance().RunFrames(5);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(queue().waitingAssets().empty());
}

TEST_F(DownloadSingleFilesTest, StopLoadAssetRemovesEveryWaitingEntryOfTheAsset) {
    HoldFile("busy");
    // Changes the limit on the queue itself, not through the operator's settings. `busy` then
    // takes the only slot and everything after it stays waiting.
    queue().maxLoadingCount = 1;
    auto busy = MakeAsset("busy");
    auto twice = MakeAsset("twice");
    auto other = MakeAsset("other");
    queue().LoadAsset(busy);
    queue().LoadAsset(twice);
    queue().LoadAsset(other);
    // The same asset is queued a second time on purpose, with `other` between the two entries:
    // three wait, and one call must remove both entries of `twice`.
    queue().LoadAsset(twice);
    Step();
    ASSERT_EQ(queue().waitingAssets().size(), 3u);
    queue().StopLoadAsset(twice);
    ASSERT_EQ(queue().waitingAssets().size(), 1u);
    EXPECT_EQ(queue().waitingAssets().front(), other);

    Release("busy");
    // The first entry of `twice` stood ahead of `other`, so it would have had its turn by the time
    // `other` completes.
    ASSERT_TRUE(RunUntil([&] { return Has("complete other"); }));
    EXPECT_FALSE(Has("complete twice"));
    EXPECT_FALSE(fs::exists(dir / "twice"));
}

TEST_F(DownloadSingleFilesTest, StopLoadAssetOnARunningOneStopsItAndFreesTheSlotAtOnce) {
    HoldFile("slow");
    queue().maxLoadingCount = 1;
    auto slow = MakeAsset("slow");
    auto next = MakeAsset("next");
    queue().LoadAsset(slow);
    queue().LoadAsset(next);
    // Enough frames for `slow` to get its item, while the limit of one keeps `next` waiting.
    engine::Engine::Instance().RunFrames(3);
    ASSERT_EQ(ItemsOf(slow), 1);

    queue().StopLoadAsset(slow);
    // No frame is stepped between the stop and these checks: the item and its slot must be gone
    // when StopLoadAsset returns. The next file still needs a step to start.
    EXPECT_EQ(ItemsOf(slow), 0);
    EXPECT_EQ(queue().runningCount(), 0u);
    Step();
    EXPECT_EQ(ItemsOf(next), 1);

    // Only now does the server answer the stopped request. That late answer must cause no callback
    // and leave no file.
    Release("slow");
    ASSERT_TRUE(RunUntil([&] { return Has("complete next"); }));
    engine::Engine::Instance().RunFrames(5);
    EXPECT_FALSE(Has("complete slow"));
    EXPECT_FALSE(Has("error slow"));
    EXPECT_FALSE(fs::exists(dir / "slow"));
}

TEST_F(DownloadSingleFilesTest, StopLoadAssetFromTheAssetsOwnCallbackIsSafe) {
    auto asset = MakeAsset("self");
    bool called = false;
    asset->onComplete = [&](const AssetPtr& a) {
        called = true;
        // The queue is still in the middle of reporting this asset when it is told to stop it, so
        // the item may be removed only once.
        queue().StopLoadAsset(a);
    };
    queue().LoadAsset(asset);
    ASSERT_TRUE(RunUntil([&] { return called; }));
    // Checked without a further step: the slot and the child object are already gone in the frame
    // of the callback.
    EXPECT_EQ(queue().runningCount(), 0u);
    EXPECT_EQ(queue().gameObject()->childCount(), 0);
    // Stopping an asset that has completed does not take its written file away.
    EXPECT_EQ(ReadFile(dir / "self"), BodyOf("self"));
}

// The updater destroys the queue's object when a download is cancelled, which may happen from
// any of the group's callbacks; the queue then reports nothing more, and a new one works.
TEST_F(DownloadSingleFilesTest, DestroyingTheQueueFromAGroupCallbackIsSafe) {
    // With Immediate the object goes during the callback, not at the end of the frame, so the code
    // that made the call returns into a queue that no longer exists.
    auto destroyQueue = [] { engine::GameObject::Destroy(queue().gameObject(), engine::DestroyMode::Immediate); };
    // Each case sets one `from` flag, the callback that destroys the queue. `failing` selects the
    // missing URL, without which "failed" would not be called.
    struct Case {
        const char* name;
        bool fromProgress;
        bool fromLoaded;
        bool fromFailed;
        bool failing;
    };
    const Case cases[] = {
        {"the last progress", true, false, false, false},
        {"loaded", false, true, false, false},
        {"failed", false, false, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case gets a target of its own, since a file that already exists would count as
        // written without a download.
        std::string name = "x" + std::to_string(n++);
        auto asset = c.failing ? std::make_shared<Asset>(Url("/missing"), (dir / name).string()) : MakeAsset(name);
        std::vector<std::string> calls;
        // The case before has destroyed its queue, so this call also shows that a new one can be
        // made and used.
        queue().LoadGroup(
            {asset},
            [&](const std::vector<AssetPtr>&) {
                calls.push_back("loaded");
                if (c.fromLoaded) destroyQueue();
            },
            [&](const std::vector<AssetPtr>&) {
                calls.push_back("failed");
                if (c.fromFailed) destroyQueue();
            },
            [&](const std::vector<AssetPtr>&, float) {
                calls.push_back("progress");
                if (c.fromProgress) destroyQueue();
            });
        ASSERT_TRUE(RunUntil([&] { return !DownloadSingleFiles::IsInited(); })) << c.name;
        engine::Engine::Instance().RunFrames(3);
        // The calls stop at the one that destroyed the queue. A single good file gives "progress"
        // and then "loaded", so destroying from progress must suppress "loaded", and destroying
        // from "failed" the "loaded" that otherwise ends a group.
        std::vector<std::string> expected = c.failing      ? std::vector<std::string>{"failed"}
                                            : c.fromLoaded ? std::vector<std::string>{"progress", "loaded"}
                                                           : std::vector<std::string>{"progress"};
        EXPECT_EQ(calls, expected) << c.name;
    }
    auto later = MakeAsset("later");
    queue().LoadAsset(later);
    ASSERT_TRUE(RunUntil([&] { return Has("complete later"); }));
}

TEST_F(DownloadSingleFilesTest, DisposeAllCancelsWaitingAndRunningDownloads) {
    std::vector<AssetPtr> assets;
    for (int i = 0; i < 4; ++i) {
        std::string name = "d" + std::to_string(i);
        HoldFile(name);
        assets.push_back(MakeAsset(name));
        queue().LoadAsset(assets.back());
    }
    // Two frames start two of the four files, so the disposal meets two running and two waiting
    // ones.
    engine::Engine::Instance().RunFrames(2);
    ASSERT_EQ(queue().runningCount(), 2u);

    queue().DisposeAll();
    EXPECT_TRUE(queue().waitingAssets().empty());
    // Released only after the disposal, so an answer that still arrives would show as an event or
    // as a file.
    ReleaseAll();
    engine::Engine::Instance().RunFrames(30);
    // Cancelled files are silent: neither onComplete nor onError is called for them.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(queue().runningCount(), 0u);
    EXPECT_EQ(queue().gameObject()->childCount(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(dir / ("d" + std::to_string(i))));

    // The queue goes on serving later work.
    auto later = MakeAsset("later");
    queue().LoadAsset(later);
    ASSERT_TRUE(RunUntil([&] { return Has("complete later"); }));
}

} // namespace
