// Sub-app installs: the package is fetched (or taken from disk when it already has the described
// digest), checked against its description, unpacked on a worker, and the sub app's file list is
// written last as its install marker. The marker is removed once the package has been checked
// whole, right before its first file is written, so a sub app is either installed whole or not
// installed whenever the process stops, and a package refused whole leaves an installed sub app
// as it was.

#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/base/AppName.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace hub {
namespace {

std::tm LocalTime(int64_t epochMs) {
    std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

} // namespace

void AppUpdateAndDownloader::DownloadSonApp(const std::string& sonAppName, int version) {
    if (version <= 0) version = AppConst::wrapVersion();
    auto* background = AppBackgroundDownload::Instance();
    if (IsValidAppName(sonAppName) && background->getNowDownloadingApp() == sonAppName) {
        JoinPreCache(sonAppName, version);
        return;
    }
    background->BGDCancelDownload();
    CancelDownload();
    _currentSonApp = sonAppName;
    _currentVersion = version;
    StartRoutine(DownloadNextAppZip());
}

// The pre-cache is on this very sub app: its reports of it become ours, and only its failure
// starts a download of our own. The join is for this app alone: the handlers step aside once it
// has been reported, or when the updater starts or cancels anything else (EndJoin), so a later
// entry or list of the pre-cache never reaches this caller.
void AppUpdateAndDownloader::JoinPreCache(const std::string& sonAppName, int version) {
    auto* background = AppBackgroundDownload::Instance();
    engine::ObjectRef<AppUpdateAndDownloader> self(this);
    joinedApp_ = sonAppName;
    background->OnBGDComplete = [self, sonAppName](const std::string& name) {
        auto* updater = self.Get();
        if (!updater || name != sonAppName) return;
        updater->EndJoin();
        updater->ReportProgress(1.0f);
        updater->ReportComplete(sonAppName);
    };
    background->OnBGDFail = [self, sonAppName, version](const std::string& name) {
        auto* updater = self.Get();
        if (!updater || name != sonAppName) return;
        AppBackgroundDownload::Instance()->BGDCancelDownload();
        updater->CancelDownload();
        updater->_currentSonApp = sonAppName;
        updater->_currentVersion = version;
        updater->StartRoutine(updater->DownloadNextAppZip());
    };
    background->OnBGDProgress = [self, sonAppName](float p) {
        auto* updater = self.Get();
        if (updater && AppBackgroundDownload::Instance()->getNowDownloadingApp() == sonAppName) updater->ReportProgress(p);
    };
}

void AppUpdateAndDownloader::EndJoin() {
    if (joinedApp_.empty()) return;
    joinedApp_.clear();
    if (!AppBackgroundDownload::IsInited()) return;
    auto* background = AppBackgroundDownload::Instance();
    background->OnBGDProgress = nullptr;
    background->OnBGDComplete = nullptr;
    background->OnBGDFail = nullptr;
}

engine::Routine AppUpdateAndDownloader::DownloadNextAppZip() {
    const std::string name = _currentSonApp;
    if (!AppConst::UpdateMode()) {
        co_await engine::EndOfFrame();
        ReportFail(name);
        co_return;
    }
    if (!IsValidAppName(name)) {
        // The name becomes folder and file names here and on the server.
        engine::Log::Error("AppUpdateAndDownload>> refused the app name \"" + name + "\": " + kAppNameRule);
        co_await engine::EndOfFrame();
        ReportFail(name);
        co_return;
    }

    // A failed server choice has reported and cancelled already.
    const engine::Status found = co_await CheckURL();
    if (!found) co_return;

    const std::string dataPath = DataPath();
    const std::tm start = LocalTime(engine::WallClock::NowMs());
    EventParams params{{"sub_app_id", SubAppId(name)}, {"download_from", _currUrls.url}, {"pre_cache", "no"}};
    AnalyticsManager::SendEvent("download_start", params, false);
    co_await engine::EndOfFrame();

    const std::string packageName = ContentLayout::PackageName(name);
    const std::string package = dataPath + "/" + packageName;
    auto fail = [&] {
        AnalyticsManager::SendEvent("download_fail", params, false);
        ReportFail(name);
    };
    // With a key, the signed statement names the description, the package and the list; one
    // that is refused leaves an installed sub app as it was.
    const engine::Status trusted = co_await FetchStatement(name);
    if (!trusted) {
        fail();
        co_return;
    }
    const engine::Status fetched = co_await DownloadZip(packageName, package, 2, 2, true);
    if (!fetched || !UpdateFiles::IsFile(package)) {
        fail();
        co_return;
    }

    // The sub app must not count as installed while its files are replaced: the marker goes
    // right before the first of them is written (a marker that cannot be removed refuses the
    // package).
    const std::string marker = dataPath + "/" + ContentLayout::FileListName(name);
    const std::string into = dataPath + "/";
    UnpackRules rules = UnpackRules::ForApp(name, marker);
    const engine::Status unpacked = co_await UnZip(package, into, std::move(rules));
    if (!unpacked) {
        fail();
        co_return;
    }

    const std::string logPrefix = "AppUpdateAndDownload>> ";
    const engine::Status listed = co_await WriteFileList(name, marker, logPrefix);
    if (!listed) {
        fail();
        co_return;
    }
    co_await engine::EndOfFrame();

    // The packages are spent; one that cannot be deleted only takes space until the next install
    // replaces it.
    (void)UpdateFiles::RemoveFile(package);
    co_await engine::EndOfFrame();
    co_await engine::EndOfFrame();
    (void)UpdateFiles::RemoveFile(dataPath + "/" + name + "raw.zip");
    co_await engine::EndOfFrame();
    co_await engine::EndOfFrame();

    // The elapsed seconds within one hour, from the minute and second fields of the local clock.
    const std::tm now = LocalTime(engine::WallClock::NowMs());
    int elapsed = ((now.tm_min - start.tm_min) * 60 + now.tm_sec - start.tm_sec + 3600) % 3600;
    params.emplace_back("download_time", std::to_string(elapsed));
    AnalyticsManager::SendEvent("download_completed", params, false);
    // One report of a finished install in two calls: a progress handler that cancels stops what
    // would follow them, not the completion.
    ReportProgress(1.0f);
    ReportComplete(name);
}

engine::Task<engine::Status> AppUpdateAndDownloader::DownloadZip(std::string fileUrl, std::string localUrl, int step,
                                                                 int total, bool must) {
    auto [offset, span] = StepSpan(step, total, false);
    engine::ObjectRef<AppUpdateAndDownloader> self(this);
    // Called only from the download's own wait, which a stopped chain no longer has.
    std::function<void(float)> progress = [self, offset = offset, span = span](float p) {
        if (auto* updater = self.Get()) updater->ReportProgress(offset + span * p);
    };
    const engine::Status fetched = co_await DownLoad(fileUrl, localUrl, progress, true, false);
    if (!fetched && must) {
        ReportFail(_currentSonApp);
        // A caller that cancels in its OnFail handler sees nothing more.
        const bool stopped = co_await engine::StopRequested();
        if (stopped) co_return fetched;
    }
    ReportProgress(offset + span);
    co_await engine::EndOfFrame();
    co_return fetched;
}

void AppUpdateAndDownloader::DownloadAFile(const std::string& app, const std::string& fileUrl, const std::string& localUrl,
                                           std::function<void(float)> onProgress, std::function<void()> onComplete,
                                           std::function<void()> onFail, bool isZip) {
    // The file is named by its path in the version folder; a path that would leave it is refused.
    if (!ContentLayout::IsSafeRelativePath(fileUrl)) {
        engine::Log::Error("DownloadAFile: refused \"" + fileUrl + "\": not a path inside the version folder");
        if (onFail) onFail();
        return;
    }
    _currentSonApp = app;
    StartRoutine(FetchAFile(fileUrl, localUrl, std::move(onProgress), std::move(onComplete), std::move(onFail), isZip));
}

engine::Routine AppUpdateAndDownloader::FetchAFile(std::string fileUrl, std::string localUrl,
                                                   std::function<void(float)> onProgress,
                                                   std::function<void()> onComplete, std::function<void()> onFail,
                                                   bool isZip) {
    // With a key, the file must be one the app's signed statement names.
    engine::Status fetched = co_await FetchStatement(_currentSonApp);
    if (fetched) fetched = co_await DownLoad(fileUrl, localUrl, onProgress, isZip, true);
    if (fetched) {
        if (onComplete) onComplete();
    } else if (onFail) {
        onFail();
    }
}

bool AppUpdateAndDownloader::IsAppIsInstalled(const std::string& app) const {
    const std::string dataPath = DataPath();
    return UpdateFiles::IsFile(dataPath + "/" + ContentLayout::FileListName(app)) &&
           UpdateFiles::IsDirectory(dataPath + "/" + app);
}

void AppUpdateAndDownloader::DeleteApp(const std::string& app) {
    // "" would make the sub app's folder the data folder itself, ".." the one above it.
    if (!IsValidAppName(app)) {
        engine::Log::Error("DeleteApp: refused \"" + app + "\": " + kAppNameRule);
        return;
    }
    std::string name = app;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string base = DataPath() + "/" + name;
    // The marker goes first: a removal cut short leaves a sub app that is not installed.
    for (const auto& removed : {UpdateFiles::RemoveFile(base + ".txt"), UpdateFiles::RemoveTree(base),
                                UpdateFiles::RemoveTree(base + "raw"), UpdateFiles::RemoveFile(base + ".zip"),
                                UpdateFiles::RemoveFile(base + "raw.zip")})
        if (!removed) engine::Log::Error("DeleteApp: " + removed.message());
}

} // namespace hub
