// The resource update: an app's files are compared with the server's file list, the missing and
// changed ones are fetched to temporary "_" copies, checked against their listed digests, and
// only when every one has arrived are they moved into place and the list stored. A run that is
// cut short at any point leaves the old files and the old list, plus "_" copies: the next run
// keeps those whose digest matches and continues those that were cut short, so an update that
// takes longer than one start allows still lands over several.

#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/core/SQLite.h"
#include "hub/net/DownloadSingleFiles.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/trust/ContentStatement.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/ContentLayout.h"
#include "hub/update/DeltaUpdate.h"
#include "hub/base/FileDigests.h"
#include "hub/update/UpdateCheck.h"
#include "hub/base/UpdateFiles.h"
#include "hub/update/UpdatePlan.h"
#include "hub/base/KnownDigests.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace hub {
namespace {

constexpr const char* kTable = "mainapp";
// A sub app with more files than this to fetch is installed again from its package instead,
// unless patches make its files cost less (FilesCostLessThanPackage).
constexpr size_t kMaxFilesOneByOne = 30;

// Deletes the "_" copies the check found whose file the list no longer names.
void RemoveUnlistedCopies(const std::vector<std::string>& unlisted) {
    for (const auto& copy : unlisted) {
        if (auto removed = UpdateFiles::RemoveFile(copy); !removed)
            engine::Log::Error("AppUpdateAndDownload>> " + removed.message());
        else
            engine::Log::Info("AppUpdateAndDownload>> removed " + copy + ": its file is no longer listed");
    }
}

// Logs why each file of the plan is fetched, in list order.
void LogPlan(const UpdatePlan& plan) {
    for (const UpdatePlan::Fetch& fetch : plan.fetch) {
        const ListedFile& entry = *fetch.file;
        switch (fetch.why) {
        case FileAction::FetchMissing:
            engine::Log::Info("如果本地没有，则表示需要更新..." + entry.local);
            break;
        case FileAction::FetchUnknown:
            engine::Log::Info("如果老的md5没有，也表示需要更新...");
            break;
        case FileAction::FetchOverCopy:
            engine::Log::Info("如果不相等那么就删除这个文件..." + entry.local);
            break;
        case FileAction::FetchChanged:
            engine::Log::Info(entry.path);
            engine::Log::Info("如果新的md5和老的md5不等，则表示需要更新..." + entry.hashed + "..." + entry.digest);
            break;
        case FileAction::Unchanged:
        case FileAction::Arrived:
            break;
        }
    }
}

// Fetches a group of files through the download queue, reporting its progress. The queue's
// callbacks only note the outcome; the step that awaits this reacts to it outside the queue's own
// code, so a handler that cancels or starts over never runs inside the queue. A failed group has
// every download of the queue disposed.
engine::Task<engine::Status> FetchGroup(DownloadAssetGroup files, std::function<void(float)> onProgress) {
    // A queue that a cancel has just condemned goes at the end of the frame; the group goes to
    // the next one.
    while (DownloadSingleFiles::IsInited() && DownloadSingleFiles::Instance()->gameObject()->isPendingDestroy())
        co_await engine::NextFrame();

    struct Outcome {
        bool loaded = false;
        bool failed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    DownloadSingleFiles::Instance()->LoadGroup(
        files, [outcome](const DownloadAssetGroup&) { outcome->loaded = true; },
        [outcome](const DownloadAssetGroup&) { outcome->failed = true; },
        [onProgress](const DownloadAssetGroup&, float p) { onProgress(p); });
    auto ended = [outcome] { return outcome->loaded || outcome->failed; };
    co_await engine::WaitUntil(ended);
    if (!outcome->failed) co_return engine::Status::Ok();
    if (DownloadSingleFiles::IsInited()) DownloadSingleFiles::Instance()->DisposeAll();
    co_return engine::Fail("a file of the group could not be fetched", engine::ErrorKind::Network);
}

// Checks every fetched copy against the digest its list names; a copy that differs is logged
// and deleted, and fails the run. The digests were taken while the copies streamed in; only a
// copy that its download found in place instead of writing it is read again.
engine::Status CheckCopies(const DownloadAssetGroup& fetched,
                           const std::unordered_map<std::string, std::string>& expected) {
    std::vector<std::string> unhashed;
    for (const auto& asset : fetched)
        if (asset->md5().empty()) unhashed.push_back(asset->LocalFile());
    std::vector<FileDigest> read = Md5OfFiles(unhashed);
    size_t nextRead = 0;
    engine::Status allMatch;
    for (const auto& asset : fetched) {
        const std::string& copy = asset->LocalFile();
        const FileDigest digest = asset->md5().empty() ? std::move(read[nextRead++]) : FileDigest(asset->md5());
        const std::string& want = expected.at(copy);
        if (digest && *digest == want) continue;
        const std::string got = digest ? *digest : digest.message();
        engine::Log::Error("AppUpdateAndDownload>> " + copy + " does not match its listed md5 " + want + " (got " + got +
                           "); deleted");
        // A copy left behind is hashed again by the next run, which fetches it anew.
        (void)UpdateFiles::RemoveFile(copy);
        allMatch = engine::Fail(copy + " does not match its listed md5", engine::ErrorKind::Invalid);
    }
    return allMatch;
}

// With a signed statement in force: every "_" copy about to be moved into place, fetched by this
// run or an earlier one, checked against its signed digest and size. One that differs is deleted
// and fails the run.
engine::Status CheckSignedCopies(const std::vector<std::string>& files,
                                 const std::unordered_map<std::string, SignedItem>& signedItems) {
    engine::Status allMatch;
    for (const std::string& path : files) {
        const std::string copy = path + "_";
        if (!UpdateFiles::Exists(copy)) continue;
        if (engine::Status matches = CheckSignedFile(copy, signedItems.at(path)); !matches) {
            engine::Log::Error("trust: refused " + matches.message() + "; deleted");
            (void)UpdateFiles::RemoveFile(copy);
            allMatch = matches;
        }
    }
    return allMatch;
}

} // namespace

void AppUpdateAndDownloader::UpdateGame(const std::string& app, int version) {
    if (version <= 0) version = AppConst::wrapVersion();
    CancelDownload();
    _currentVersion = version;
    _currentSonApp = app;
    StartRoutine(OnUpdateResource(app));
}

// What a run of the resource update carries from its survey to its last step.
struct AppUpdateAndDownloader::ResourceRun {
    std::shared_ptr<const std::string> list;  // the server's list, as it came
    Survey survey;
    std::unordered_map<std::string, SignedItem> signedItems;  // local path -> its signed digest and size
    UpdatePlan plan;                                          // points into survey.files
};

engine::Routine AppUpdateAndDownloader::OnUpdateResource(std::string app) {
    if (!AppConst::UpdateMode()) {
        co_await engine::EndOfFrame();
        ReportComplete(app);
        co_return;
    }

    // A failed server choice has reported and cancelled already.
    const engine::Status found = co_await CheckURL();
    if (!found) co_return;

    // A survey that failed has reported already.
    std::shared_ptr<ResourceRun> run = co_await SurveyFiles(app);
    if (!run) co_return;
    run->plan = PlanUpdate(run->survey.files);
    const UpdatePlan& plan = run->plan;
    LogPlan(plan);

    if (app != MAINAPP && plan.fetch.size() > kMaxFilesOneByOne) {
        // Unless the server's patches make the changed files cost less than the package.
        const bool byFiles = co_await FilesCostLessThanPackage(app, ChangedFilesOf(plan, run->signedItems));
        if (!byFiles) {
            DownloadSonApp(app, _currentVersion);
            co_return;
        }
    }

    engine::Log::Info("updateFiles.Count--" + std::to_string(plan.fetch.size()));
    // Every file to fetch may already be here as a complete copy from a run that was cut short:
    // then this run applies them instead of leaving them aside for ever.
    if (plan.fetch.empty() && plan.apply.empty()) {
        ReportNoUpdate();
        co_return;
    }

    const EventParams params{{"sub_app_id", SubAppId(app)}};
    engine::Status ready;
    if (!plan.fetch.empty()) {
        AnalyticsManager::SendEvent("update_start", params, false);
        ready = co_await FetchPlanned(app, run);
    }
    // Nothing is moved into place unless it is what the list (and the statement) names.
    if (ready && _statement) ready = CheckSignedCopies(plan.apply, run->signedItems);
    if (!ready) {
        co_await ReportRunFailed(app);
        co_return;
    }
    if (!plan.fetch.empty()) AnalyticsManager::SendEvent("update_completed", params, false);
    if (!ApplyUpdate(app, *run->list, plan.apply)) {
        co_await ReportRunFailed(app);
        co_return;
    }
    engine::Log::Info("OnComplete " + app);
    ReportComplete(app);
}

engine::Task<std::shared_ptr<AppUpdateAndDownloader::ResourceRun>> AppUpdateAndDownloader::SurveyFiles(std::string app) {
    const std::string dataPath = DataPath();
    const std::string localConfig = dataPath + "/" + ContentLayout::FileListName(app);

    // With a key, the signed statement comes first and the list must be the one it names; a
    // statement or list refused changes nothing on the device.
    const engine::Status trusted = co_await FetchStatement(app);
    if (!trusted) {
        SQLite::Instance().SetValue(kTable, "mainapptxt", "failed");
        co_await ReportFailThenComplete(app);
        co_return nullptr;
    }
    const std::string listUrl = FileListUrl(app);
    engine::Result<std::string> list = co_await FetchText(listUrl, _statement ? _statement->list.size : -1);
    if (list && _statement) {
        if (engine::Status matches = CheckSigned(ContentLayout::FileListName(app), *list, _statement->list); !matches)
            list = engine::Fail("refused: " + matches.message(), matches.kind());
    }
    if (!list) {
        if (list.kind() == engine::ErrorKind::Refused) engine::Log::Error("trust: refused " + list.message());
        engine::Log::Error("AppUpdateAndDownload>> 更新失败:" + listUrl);
        engine::Log::Warning("AppUpdateAndDownload>> " + list.message());
        SQLite::Instance().SetValue(kTable, "mainapptxt", "failed");
        co_await ReportFailThenComplete(app);
        co_return nullptr;
    }
    engine::Log::Info("Download..." + listUrl);
    // A list names every file of the app, so its text can run to megabytes: only its size and
    // digest go to the log at info level.
    engine::Log::Debug("downloadHandler..." + *list);
    auto run = std::make_shared<ResourceRun>();
    run->list = std::make_shared<const std::string>(std::move(*list));
    const std::shared_ptr<const std::string>& text = run->list;

    // Every line is read before anything is fetched, on workers, together with the local list.
    // A line that leaves the data folder or the app's folders, or is not a path and a digest,
    // costs its own file; a list that cannot be satisfied as a whole, or that names what is the
    // hub's or another app's, is refused, and counts as a failed list download.
    ServerList read = co_await ReadServerList(text, dataPath, app, localConfig, ListRuleFor(app));
    engine::Log::Info("AppUpdateAndDownload>> file list: " + std::to_string(text->size()) + " bytes, md5 " + read.md5);
    if (!read.whole) {
        engine::Log::Error("AppUpdateAndDownload>> refused file list " + listUrl + ": " + read.whole.message());
        SQLite::Instance().SetValue(kTable, "mainapptxt", "failed");
        co_await ReportFailThenComplete(app);
        co_return nullptr;
    }
    SQLite::Instance().SetValue(kTable, "mainapptxt", "success");
    for (const std::string& refused : read.refused)
        engine::Log::Error("AppUpdateAndDownload>> " + listUrl + ": skipped " + refused);

    // How every file stands, with the digests all lines need, spread over the cores while frames
    // go on. A copy keeps the state of its digest, from which a download that continues it goes on.
    run->survey = co_await SurveyListedFiles(std::move(read));
    RemoveUnlistedCopies(run->survey.unlistedCopies);
    for (const auto& piece : run->survey.files)
        for (const ListedFile& entry : piece) {
            if (entry.needsHash() && !entry.hashError.empty()) engine::Log::Info("md5file() fail, error:" + entry.hashError);
            if (entry.copyExists && !entry.copyError.empty()) engine::Log::Info("md5file() fail, error:" + entry.copyError);
        }

    // With a statement in force, every listed file must be one it names.
    if (_statement) {
        engine::Status named;
        for (const auto& piece : run->survey.files)
            for (const ListedFile& entry : piece) {
                auto item = named ? SignedItemFor(entry.path, false) : engine::Result<SignedItem>(named.error());
                if (!item) {
                    named = item.error();
                    break;
                }
                run->signedItems[entry.local] = *item;
            }
        if (!named) {
            co_await ReportRunFailed(app);
            co_return nullptr;
        }
    }
    co_return run;
}

engine::Task<engine::Status> AppUpdateAndDownloader::FetchPlanned(std::string app, std::shared_ptr<ResourceRun> run) {
    DownloadAssetGroup updateFiles;
    std::unordered_map<std::string, std::string> expected;  // "_" copy -> listed digest, for what is fetched
    auto delta = std::make_shared<DeltaRun>();
    for (const UpdatePlan::Fetch& fetch : run->plan.fetch) {
        const ListedFile& entry = *fetch.file;
        auto asset = std::make_shared<DownloadAsset>(ListedFileUrl(entry.path, entry.digest), entry.local + "_");
        // A copy cut short by an earlier run goes on from where it stopped; one that could not be
        // read is fetched whole over it. Either is checked against the digest before it is used.
        // A copy as long as its signed size already can only be another file: fetched whole.
        const auto item = run->signedItems.find(entry.local);
        const bool signedFile = item != run->signedItems.end();
        const bool continuable = !signedFile || !entry.copy || entry.copy->length() < item->second.size;
        asset->SetResumable(entry.digest, continuable ? entry.copy : std::nullopt);
        if (signedFile) {
            asset->SetMaxSize(item->second.size);
            // Its signed check then compares the digest the download took.
            asset->TakeSha256();
        }
        // A file whose version on the device is known may come as a patch from that version.
        if (!entry.hashed.empty())
            delta->candidates.push_back(
                {asset, entry.path, entry.local, entry.hashed, entry.digest, signedFile ? item->second.size : -1});
        updateFiles.push_back(std::move(asset));
        expected[entry.local + "_"] = entry.digest;
    }
    std::reverse(updateFiles.begin(), updateFiles.end());

    // The queue is emptied by a cancel, so its progress never reaches a run that was stopped.
    auto self = engine::ObjectRef<AppUpdateAndDownloader>(this);
    std::function<void(float)> progress = [self](float p) {
        if (auto* updater = self.Get()) updater->ReportProgress(p);
    };
    // The files a patch brought up to date are not fetched whole.
    co_await PatchChangedFiles(app, delta);
    std::erase_if(updateFiles, [&](const auto& asset) { return delta->patched.count(asset) > 0; });
    // (Not a conditional expression: g++ 12 frees its temporary twice around a co_await.)
    engine::Status fetched;
    if (!updateFiles.empty()) fetched = co_await FetchGroup(updateFiles, progress);
    // Nothing fetched is moved into place unless it is what the list names.
    if (fetched) fetched = CheckCopies(updateFiles, expected);
    co_return fetched;
}

engine::Status AppUpdateAndDownloader::ApplyUpdate(const std::string& app, const std::string& list,
                                                   const std::vector<std::string>& updateSuccessFiles) {
    // Each rename replaces its file in one step, so a kill between two leaves every file either
    // old or new; the old list still names them all, and the next run sorts them out.
    for (const std::string& path : updateSuccessFiles) {
        if (!UpdateFiles::Exists(path + "_")) continue;
        if (auto replaced = UpdateFiles::Replace(path + "_", path); !replaced) {
            engine::Log::Error("AppUpdateAndDownload>> " + replaced.message());
            return replaced;
        }
        KnownDigests::Moved(path + "_", path);
    }
    // The list is stored as it came, with a line feed added: the next check knows it by that. Its
    // statement goes first, so a kill between the two leaves the old list with the new
    // statement, never the new list with an old one.
    const std::string localConfig = DataPath() + "/" + ContentLayout::FileListName(app);
    engine::Status written = StoreStatement(app);
    if (written) written = UpdateFiles::WriteTextAtomically(localConfig, list + "\n");
    if (!written) engine::Log::Error("AppUpdateAndDownload>> " + written.message());
    return written;
}

engine::Task<> AppUpdateAndDownloader::ReportFailThenComplete(std::string app) {
    // Both, even when the OnFail handler cancelled: a caller that must not see the completion
    // clears its slot there (the launch page does).
    ReportFail(app);
    ReportComplete(app);
    co_return;
}

engine::Task<> AppUpdateAndDownloader::ReportRunFailed(std::string app) {
    AnalyticsManager::SendEvent("update_fail", {{"sub_app_id", SubAppId(app)}}, false);
    co_await ReportFailThenComplete(app);
}

} // namespace hub
