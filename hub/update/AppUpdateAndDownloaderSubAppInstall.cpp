// Sub-app installs of the foreground updater: the pre-cache joined when it is on the same sub app,
// the install itself (ContentClient::InstallSubApp, with the foreground's reports), and the
// single-file downloads and removals of sub apps.

#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/ContentLayout.h"
#include "hub/update/SubAppInstall.h"
#include "hub/base/UpdateFiles.h"
#include "hub/base/AppName.h"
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

// The elapsed seconds within one hour, from the minute and second fields of the local clock.
int64_t ElapsedWithinTheHour(int64_t startMs, int64_t endMs) {
    const std::tm start = LocalTime(startMs);
    const std::tm now = LocalTime(endMs);
    return ((now.tm_min - start.tm_min) * 60 + now.tm_sec - start.tm_sec + 3600) % 3600;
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
    SubAppInstall how;
    how.app = name;
    how.version = _currentVersion;
    how.logPrefix = "AppUpdateAndDownload>> ";
    how.preCache = "no";
    // A failed server choice has reported and cancelled already.
    how.chooseServer = [this] { return CheckURL(); };
    how.fail = [this, name] { ReportFail(name); };
    // One package; its failed download has been reported once by DownloadZip already.
    how.packages = {{ContentLayout::PackageName(name), DataPath() + "/"}};
    how.fetch = [this](std::string file, std::string local, int, int) {
        return DownloadZip(std::move(file), std::move(local), 2, 2, true);
    };
    how.frameAfterStart = true;
    how.frameAfterList = true;
    how.spent = {{ContentLayout::PackageName(name), 2}, {name + "raw.zip", 2}};
    how.elapsedSeconds = ElapsedWithinTheHour;
    // One report of a finished install in two calls: a progress handler that cancels stops what
    // would follow them, not the completion.
    how.installed = [this, name] {
        ReportProgress(1.0f);
        ReportComplete(name);
    };
    co_await InstallSubApp(std::move(how));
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
