#include "sdk/AdsTestSupport.h"
#include "services/plugin/DesktopPluginSettings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hub::DownloadStruct;
using hub::DownloadType;

// The cross-promotion download queue: how it is built from the two lists, and how it fetches,
// retries, throttles and stops.
class PromotionQueueTest : public adstest::AdsWorld {
protected:
    // The free space is set well above the limit of 100 at which the queue stops, so that only the
    // test about that limit meets it. Both settings are in place before the manager is
    // initialised.
    void SetUp() override {
        AdsWorld::SetUp();
        // No configuration download: the lists are the test's.
        hub::OperatorSettings::Get().adsConfigUrl = "";
        services::DesktopPluginSettings::Get().freeSpaceMiB = 1000;
        sdk_ = hub::SDKManager::Instance();
        sdk_->Init();
    }

    // Test files are served under /files/, the same prefix Fetched filters on, so other requests
    // do not show up in its result.
    std::string Url(const std::string& file) const { return server_.Url("/files/" + file); }
    // The icon name and the last part of its address are the same, so a file cached as
    // moregame/icon1.png belongs to Icon("icon1").
    hub::MoregameStruct Icon(const std::string& name) const {
        hub::MoregameStruct app;
        app.store_id = "com.example." + name;
        app.deeplink = name + "://";
        app.icon_name = name + ".png";
        app.icon = Url(name + ".png");
        return app;
    }
    // The rank matters beyond ordering here: it becomes part of the name reported with download
    // events, as in promo-rank2.
    hub::VitialStruct Entry(const std::string& name, int rank = 1) const {
        hub::VitialStruct entry;
        entry.store_id = "com.example." + name;
        entry.deeplink = name + "://";
        entry.video_download_url = Url(name + ".mp4");
        entry.image_download_url = Url(name + ".png");
        entry.rank = rank;
        entry.frequency = 3;
        return entry;
    }
    // Puts a file into the cache as if an earlier run had fetched it ("vitial/h1.mp4").
    void CacheFile(const std::string& relative, const std::string& bytes = adstest::PngBytes()) {
        hubtest::WriteFile(sdkDir() / relative, bytes);
    }
    // The queue as paths under the ads folder ("vitial/h1.mp4", "moregame/icon1.png").
    std::vector<std::string> Queue() const {
        // Paths are made relative and written with forward slashes, so the expected lists read the
        // same on each platform.
        std::vector<std::string> paths;
        for (const auto& item : sdk_->DownloadList)
            paths.push_back(fs::relative(item.path, sdkDir()).generic_string());
        return paths;
    }
    // Fills the queue without AddMoregameIconAndVitial, so its rule about how many icons may enter
    // does not apply. The app is added to moregameList as well, because a fetched icon is
    // delivered as the sprite of its list entry.
    void QueueIcons(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            sdk_->moregameList.push_back(Icon(name));
            sdk_->DownloadList.push_back(
                {(sdkDir() / "moregame" / (name + ".png")).string(), Url(name + ".png"), DownloadType::Moregame, false});
        }
    }
    std::vector<std::string> Fetched() const { return server_.RequestsUnder("/files/"); }

    hub::SDKManager* sdk_ = nullptr;
};

// Pins the order of the queue. A house entry counts once it has put at least one file in the
// queue. With a count of 1, one icon is let in after an entry; with a count of 2, the icons still
// left in these cases follow. With no counted entry, no icon is queued.
TEST_F(PromotionQueueTest, TheQueueLetsIconsInBetweenTheFirstHouseEntries) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;  // house entries, by name; "h1b" reuses h1's image
        std::vector<std::string> cached;   // files under the ads folder
        std::vector<std::string> installed;
        std::vector<std::string> queue;
    };
    // In the first case h1 brings the count to 1 and admits icon1, then h2 brings it to 2 and
    // admits icon2 and icon3. In the fifth, h1 and icon2 are installed, so h2 is the first entry
    // to count and admits icon1 alone, leaving icon3 out. In the last, icon1 is already on disk
    // and does not use up the single place, which goes to icon2.
    const std::vector<Case> cases = {
        {"two house entries and three icons", {"h1", "h2"}, {}, {},
         {"vitial/h1.mp4", "vitial/h1.png", "moregame/icon1.png", "vitial/h2.mp4", "vitial/h2.png", "moregame/icon2.png",
          "moregame/icon3.png"}},
        {"one house entry: one icon, the others wait for a later run", {"h1"}, {}, {},
         {"vitial/h1.mp4", "vitial/h1.png", "moregame/icon1.png"}},
        // The middle entry queues nothing, so the counter stays at 1 and lets one more icon in.
        {"a cached video and an image already queued do not count", {"h1", "h1b", "h3"}, {"vitial/h1b.mp4"}, {},
         {"vitial/h1.mp4", "vitial/h1.png", "moregame/icon1.png", "moregame/icon2.png", "vitial/h3.mp4", "vitial/h3.png",
          "moregame/icon3.png"}},
        {"every house file cached: no icon is fetched", {"h1"}, {"vitial/h1.mp4", "vitial/h1.png"}, {}, {}},
        {"installed apps are never queued", {"h1", "h2"}, {}, {"com.example.h1", "com.example.icon2"},
         {"vitial/h2.mp4", "vitial/h2.png", "moregame/icon1.png"}},
        {"a cached icon is not fetched", {"h1", "h2"}, {"moregame/icon1.png"}, {},
         {"vitial/h1.mp4", "vitial/h1.png", "moregame/icon2.png", "vitial/h2.mp4", "vitial/h2.png", "moregame/icon3.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied and made anew for each case; a file left from an earlier case
        // would count as cached and drop out of the queue.
        fs::remove_all(sdkDir() / "vitial");
        fs::remove_all(sdkDir() / "moregame");
        fs::create_directories(sdkDir() / "vitial");
        fs::create_directories(sdkDir() / "moregame");
        for (const auto& file : c.cached) CacheFile(file);
        sdk_->DownloadList.clear();
        sdk_->appInstallList = c.installed;
        sdk_->moregameList = {Icon("icon1"), Icon("icon2"), Icon("icon3")};
        sdk_->vitialList.clear();
        for (const auto& name : c.entries) {
            auto entry = Entry(name);
            // Only the image address is shared with h1. The entry keeps its own video, h1b.mp4,
            // which the case marks as cached.
            if (name == "h1b") entry.image_download_url = Url("h1.png");
            sdk_->vitialList.push_back(entry);
        }
        // The log is checked for lines that must be absent as well as present. The fifth case logs
        // com.example.h1 as installed, and that line would fail the sixth, where the app is not
        // installed.
        lines_.clear();
        sdk_->AddMoregameIconAndVitial();

        EXPECT_EQ(Queue(), c.queue);
        for (const auto& item : sdk_->DownloadList) {
            // The name on disk is the last segment of the address, for videos, images and icons
            // alike.
            EXPECT_EQ(item.url, Url(fs::path(item.path).filename().string()));
            EXPECT_EQ(item.type, item.path.find("/moregame/") != std::string::npos ? DownloadType::Moregame : DownloadType::Ads);
            EXPECT_FALSE(item.failFlag);
        }
        for (const auto& entry : sdk_->vitialList) {
            const bool installed = std::count(c.installed.begin(), c.installed.end(), entry.store_id) > 0;
            EXPECT_EQ(entry.isInstall, installed) << entry.store_id;
            EXPECT_EQ(Logged("IsAppInstall " + entry.store_id), installed) << entry.store_id;
            // An installed entry is passed over before its files are looked at, so its names and
            // flags have nothing to compare.
            if (installed) continue;
            EXPECT_EQ(entry.video_name, entry.video_download_url.substr(entry.video_download_url.rfind('/') + 1));
            const auto cachedFile = [&](const std::string& name) {
                return std::count(c.cached.begin(), c.cached.end(), "vitial/" + name) > 0;
            };
            // The flags tell what is on disk, not what is queued. In the third case h1b has its
            // video cached, so video_exist is true, while its image h1.png is merely waiting in
            // the queue, so image_exist stays false.
            EXPECT_EQ(entry.video_exist, cachedFile(entry.video_name)) << entry.video_name;
            EXPECT_EQ(entry.image_exist, cachedFile(entry.image_name)) << entry.image_name;
        }
        for (const auto& app : sdk_->moregameList) {
            const bool cachedIcon = std::count(c.cached.begin(), c.cached.end(), "moregame/" + app.icon_name) > 0;
            // A cached icon is loaded while the queue is being built, so it has its sprite without
            // a download.
            EXPECT_EQ(app.sprite != nullptr, cachedIcon) << app.icon_name;
        }
    }
}

TEST_F(PromotionQueueTest, AnInstalledEntryNeverBecomesPlayableEvenWithItsFilesCached) {
    CacheFile("vitial/h1.mp4");
    CacheFile("vitial/h1.png");
    // Both files stay on disk through both halves, so the flags differ only because of the install
    // match.
    sdk_->appInstallList = {"com.example.h1"};
    sdk_->vitialList = {Entry("h1")};
    sdk_->AddMoregameIconAndVitial();
    EXPECT_TRUE(sdk_->vitialList[0].isInstall);
    EXPECT_FALSE(sdk_->vitialList[0].video_exist);
    EXPECT_FALSE(sdk_->vitialList[0].image_exist);
    // The match is exact.
    sdk_->appInstallList = {"COM.EXAMPLE.H1"};
    sdk_->vitialList = {Entry("h1")};
    sdk_->AddMoregameIconAndVitial();
    EXPECT_FALSE(sdk_->vitialList[0].isInstall);
    EXPECT_TRUE(sdk_->vitialList[0].video_exist);
}

// A name the configuration gives for a file (an icon's name, the last segment of a URL) that
// could leave its folder is refused with a line, and nothing of it is queued.
TEST_F(PromotionQueueTest, FileNamesThatCouldLeaveTheirFolderAreSkipped) {
    // Covers climbing out of the folder, a subfolder with either kind of slash, an empty name and
    // the two special directory names.
    const std::vector<std::string> badIcons = {"../evil.png", "sub/evil.png", "sub\\evil.png", "", "..", "."};
    for (const auto& name : badIcons) {
        auto app = Icon("bad");
        app.icon_name = name;
        sdk_->moregameList.push_back(app);
    }
    sdk_->moregameList.push_back(Icon("icon1"));
    auto first = Entry("h0");
    // The name is what follows the last slash, so this address gives the name "..". The image of
    // the same entry is still good, so h0 queues one file, counts as a house entry and lets one
    // icon in.
    first.video_download_url = Url("..");
    auto second = Entry("h1");
    // The video address ends in a slash and so gives an empty name, and the image name keeps its
    // backslashes. Both are refused, so h1 adds nothing to the queue.
    second.video_download_url = Url("");
    second.image_download_url = Url("sub\\..\\h1.png");
    sdk_->vitialList = {first, second};
    sdk_->AddMoregameIconAndVitial();

    // The six refused icons come before icon1 in the list, yet icon1 gets the one place: a refused
    // name does not use it up.
    EXPECT_EQ(Queue(), (std::vector<std::string>{"vitial/h0.png", "moregame/icon1.png"}));
    size_t skipped = 0;
    for (const auto& [time, line] : lines_)
        if (line.find("it is skipped") != std::string::npos) ++skipped;
    // Six icon names, the video of h0, and the video and image of h1 make nine lines.
    EXPECT_EQ(skipped, badIcons.size() + 3);
    EXPECT_TRUE(Logged("SDKManage: the icon name \"../evil.png\" of com.example.bad is not a plain file name; it is skipped"));
}

TEST_F(PromotionQueueTest, AFailedItemIsTriedTimesBackToBackThenMovedBehindTheRest) {
    // The first item in the queue answers with a server error while the two behind it succeed,
    // which shows that one bad file does not block the others.
    server_.Put("/files/a.png", "", 500);
    server_.Put("/files/b.png", adstest::PngBytes());
    server_.Put("/files/c.png", adstest::PngBytes());
    QueueIcons({"a", "b", "c"});
    // The argument is the number of tries an item gets in a row before it is flagged and moved to
    // the end. With 3, a.png is requested three times before b.png gets its turn.
    sdk_->StartRoutine(sdk_->DownloadFile(3));
    RunFor(1.0);
    // After the failed pass the flags are cleared and each item gets one attempt, 60 s apart.
    EXPECT_EQ(Fetched(), (std::vector<std::string>{"/files/a.png", "/files/a.png", "/files/a.png", "/files/b.png",
                                                   "/files/c.png", "/files/a.png"}));
    EXPECT_TRUE(sdk_->moregameList[1].sprite);
    EXPECT_TRUE(sdk_->moregameList[2].sprite);
    EXPECT_FALSE(sdk_->moregameList[0].sprite);
    EXPECT_TRUE(Logged("SDKManage Download success:" + (sdkDir() / "moregame" / "b.png").string()));
    // The items that succeeded have left the queue. The failed one stays in it, flagged again by
    // its fourth failure.
    ASSERT_EQ(sdk_->DownloadList.size(), 1u);
    EXPECT_TRUE(sdk_->DownloadList[0].failFlag);
    EXPECT_EQ(sdk_->failDelay, 60.0f);

    RunFor(60.0);
    const auto fails = TimesOf("SDKManage Download fail:" + Url("a.png"));
    // Three failures come from the first pass, the fourth follows at once when the flags are
    // cleared, and the fifth comes one failDelay later. That is why the gap is measured between
    // entries 3 and 4.
    ASSERT_EQ(fails.size(), 5u);
    EXPECT_NEAR(fails[4] - fails[3], 60.0, 0.2);
    EXPECT_FALSE(fs::exists(sdkDir() / "moregame" / "a.png"));
}

TEST_F(PromotionQueueTest, TheQueueGoesOnOnlyWhileMoreThan100OfFreeSpaceIsReported) {
    // The two values sit on either side of the limit: exactly 100 stops the queue and 101 lets it
    // continue.
    for (int64_t free : {100, 101}) {
        SCOPED_TRACE(free);
        // The desktop plug-in reports the figure its settings name.
        hub::OperatorSettings::Load({{"desktopPlugin", {{"freeSpaceMiB", free}}}});
        ASSERT_EQ(services::DesktopPluginSettings::Get().freeSpaceMiB, free);
        // The figure is part of the file names so that the server's request counts of the two
        // rounds stay apart.
        const std::string b = "b" + std::to_string(free), c = "c" + std::to_string(free);
        server_.Put("/files/" + b + ".png", adstest::PngBytes());
        server_.Put("/files/" + c + ".png", adstest::PngBytes());
        sdk_->moregameList.clear();
        sdk_->DownloadList.clear();
        QueueIcons({b, c});
        sdk_->StartRoutine(sdk_->DownloadFile(3));
        RunFor(1.0);
        const bool goesOn = free > 100;
        EXPECT_EQ(server_.Count("/files/" + c + ".png"), goesOn ? 1u : 0u);
        // At 100 the queue still lost b, so the space is tested after an item is done and not
        // before the first one. What was not reached stays queued.
        EXPECT_EQ(Queue(), goesOn ? std::vector<std::string>{} : std::vector<std::string>{"moregame/" + c + ".png"});
    }
    EXPECT_TRUE(Logged("SDKManage Download finish"));
}

TEST_F(PromotionQueueTest, HouseFilesMarkTheirEntryReportTheirDownloadsAndAnImageWaitsASecond) {
    server_.Put("/files/promo.mp4", "video bytes");
    server_.Put("/files/promo.png", adstest::PngBytes());
    server_.Put("/files/icon1.png", adstest::PngBytes());
    sdk_->moregameList = {Icon("icon1")};
    sdk_->vitialList = {Entry("promo", 2)};
    sdk_->AddMoregameIconAndVitial();
    ASSERT_EQ(Queue(), (std::vector<std::string>{"vitial/promo.mp4", "vitial/promo.png", "moregame/icon1.png"}));
    // The two seconds that follow leave room for the one-second pause after the image, which holds
    // back the icon queued behind it.
    sdk_->StartRoutine(sdk_->DownloadFile(3));
    RunFor(2.0);

    const auto& entry = sdk_->vitialList[0];
    EXPECT_TRUE(entry.video_exist);
    EXPECT_TRUE(entry.image_exist);
    // The video and the icon were fetched too, but neither raises this count.
    EXPECT_EQ(sdk_->downloadNum, 1) << "images only";
    EXPECT_EQ(hubtest::ReadFile(sdkDir() / "vitial" / "promo.mp4"), "video bytes");
    EXPECT_TRUE(sdk_->moregameList[0].sprite);
    for (const char* name : {"ravo_vitial_video_download_start", "ravo_vitial_video_download_success",
                             "ravo_vitial_image_download_start", "ravo_vitial_image_download_success"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Events(name).size(), 1u);
        EXPECT_EQ(Events(name)[0].Param("name"), "promo-rank2");
        EXPECT_EQ(Events(name)[0].Param("ads_id"), "KEMI512GP-Phone-Vitial-v1.2");
    }
    const auto image = TimesOf("SDKManage Download success:" + (sdkDir() / "vitial" / "promo.png").string());
    const auto icon = TimesOf("SDKManage Download success:" + (sdkDir() / "moregame" / "icon1.png").string());
    ASSERT_EQ(image.size(), 1u);
    ASSERT_EQ(icon.size(), 1u);
    // The icon is next in the queue after the image, so the gap between their two success lines
    // shows the pause.
    EXPECT_GE(icon[0] - image[0], 1.0);
    EXPECT_TRUE(Logged("SDKManage Download finish"));
}

TEST_F(PromotionQueueTest, TheThrottleHoldsHouseDownloadsFor20SecondsOnce) {
    server_.Put("/files/b.png", adstest::PngBytes());
    server_.Put("/files/c.png", adstest::PngBytes());
    // Sets the throttle by hand, as if house downloads had just used up their allowance. The
    // queued item is an icon, and it is held as well: the hold applies to the routine, whatever
    // the item's type.
    sdk_->canDownloadRavo = false;
    sdk_->downloadNum = 3;
    QueueIcons({"b"});
    sdk_->StartRoutine(sdk_->DownloadFile(3));
    // Stops just short of 20 s, then runs to 21.5 s. Together the two checks bracket the end of
    // the hold, after which the routine itself sets canDownloadRavo again and clears isWait.
    RunFor(19.5);
    EXPECT_TRUE(Fetched().empty());
    EXPECT_TRUE(sdk_->isWait);
    RunFor(2.0);
    EXPECT_EQ(Fetched(), std::vector<std::string>{"/files/b.png"});
    EXPECT_TRUE(sdk_->canDownloadRavo);
    EXPECT_FALSE(sdk_->isWait);

    // The waited time is never reset: a later hold ends at its first test, a second on.
    sdk_->canDownloadRavo = false;
    QueueIcons({"c"});
    sdk_->StartRoutine(sdk_->DownloadFile(3));
    RunFor(1.5);
    EXPECT_EQ(server_.Count("/files/c.png"), 1u);
}

// A file counts as cached only once it is written whole under its name: a transfer cut off, or
// a write that fails, leaves no file and no flag, and the item is tried again later.
TEST_F(PromotionQueueTest, AFileIsKeptAndMarkedOnlyOnceWrittenWhole) {
    server_.PutCut("/files/promo.mp4", std::string(4000, 'v'));
    server_.Put("/files/promo.png", adstest::PngBytes());
    // Something that is not a file holds the image's name: writing it fails.
    fs::create_directories(sdkDir() / "vitial" / "promo.png" / "in-the-way");
    sdk_->vitialList = {Entry("promo")};
    sdk_->AddMoregameIconAndVitial();
    ASSERT_EQ(Queue(), (std::vector<std::string>{"vitial/promo.mp4", "vitial/promo.png"}));
    sdk_->StartRoutine(sdk_->DownloadFile(1));
    RunFor(0.5);

    EXPECT_GE(server_.Count("/files/promo.png"), 1u);
    const auto& entry = sdk_->vitialList[0];
    EXPECT_FALSE(entry.video_exist);
    EXPECT_FALSE(entry.image_exist);
    EXPECT_EQ(sdk_->downloadNum, 0);
    EXPECT_TRUE(Events("ravo_vitial_video_download_success").empty());
    EXPECT_TRUE(Events("ravo_vitial_image_download_success").empty());
    EXPECT_TRUE(Logged("SDKManage Download fail:" + Url("promo.png")));
    EXPECT_EQ(CountLogged("SDKManage Download success:"), 0u) << "a file that was not written is no success";
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(sdkDir() / "vitial"))
        if (item.is_regular_file()) files.push_back(item.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{}) << "no part or temporary file is left";
    ASSERT_EQ(sdk_->DownloadList.size(), 2u);
    EXPECT_TRUE(sdk_->DownloadList[0].failFlag && sdk_->DownloadList[1].failFlag);
}

// Two runs of the operation may work on the queue at once; each removes the item it fetched,
// not whatever is at the head when it finishes. Here both fetch the house image; the first
// removes it and waits its second, and the second must not take the icon (now at the head,
// fetched by nobody) off the queue.
TEST_F(PromotionQueueTest, TheFetchedItemIsRemovedByIdentity) {
    server_.Put("/files/promo.png", adstest::PngBytes());
    server_.Put("/files/icon1.png", adstest::PngBytes());
    // With the video already cached, the house image is at the head, so both runs start on the
    // same item.
    CacheFile("vitial/promo.mp4", "video bytes");
    sdk_->moregameList = {Icon("icon1")};
    sdk_->vitialList = {Entry("promo")};
    sdk_->AddMoregameIconAndVitial();
    ASSERT_EQ(Queue(), (std::vector<std::string>{"vitial/promo.png", "moregame/icon1.png"}));
    sdk_->StartRoutine(sdk_->DownloadFile(3));
    sdk_->StartRoutine(sdk_->DownloadFile(3));
    // Long enough for both runs to sit out their one-second pause and still reach the icon.
    RunFor(3.0);
    EXPECT_TRUE(sdk_->vitialList[0].image_exist);
    // At least one request, since two runs may both pick the icon up before either removes it.
    EXPECT_GE(server_.Count("/files/icon1.png"), 1u);
    EXPECT_TRUE(sdk_->moregameList[0].sprite) << "the icon was fetched, not dropped unfetched";
    EXPECT_TRUE(sdk_->DownloadList.empty());
}

TEST_F(PromotionQueueTest, AnUndecodableCachedIconIsDeletedSoItIsFetchedAgain) {
    CacheFile("moregame/icon1.png", "not an image");
    CacheFile("moregame/icon2.png", adstest::PngBytes(4, 2));
    sdk_->moregameList = {Icon("icon1"), Icon("icon2")};
    // The house entry is needed for the queue to admit an icon; without one the deleted icon would
    // not be queued at all.
    sdk_->vitialList = {Entry("h1")};
    sdk_->AddMoregameIconAndVitial();

    // Deleting the file is what makes the retry work: a file left on disk would count as cached
    // the next time the queue is built.
    EXPECT_FALSE(fs::exists(sdkDir() / "moregame" / "icon1.png"));
    EXPECT_FALSE(sdk_->moregameList[0].sprite);
    EXPECT_EQ(CountLogged("SDKManage: " + (sdkDir() / "moregame" / "icon1.png").string() + " is not an image"), 1u);
    EXPECT_EQ(Queue(), (std::vector<std::string>{"vitial/h1.mp4", "vitial/h1.png", "moregame/icon1.png"}));

    const auto& sprite = sdk_->moregameList[1].sprite;
    ASSERT_TRUE(sprite);
    ASSERT_TRUE(sprite->texture);
    // The image is wider than it is high, so swapped dimensions would show.
    EXPECT_EQ(sprite->texture->width, 4);
    EXPECT_EQ(sprite->texture->height, 2);
    EXPECT_FALSE(sprite->texture->readable) << "icons are loaded read-only";
    EXPECT_EQ(sprite->rect.width, 4.0f);
    EXPECT_EQ(sprite->pivot.x, 0.5f);
    EXPECT_EQ(sprite->pivot.y, 0.5f);
    // A missing file gives a null sprite. The second argument asks for a read-only texture: true,
    // as for icons, leaves readable false, and false leaves it true.
    EXPECT_FALSE(hub::SDKManager::LoadSprite((sdkDir() / "none.png").string(), true));
    EXPECT_TRUE(hub::SDKManager::LoadSprite((sdkDir() / "moregame" / "icon2.png").string(), false)->texture->readable);
}

} // namespace
