#include "hub/update/AppBackgroundDownload.h"

#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "hub/core/SQLite.h"
#include "hub/base/AppConst.h"
#include "hub/base/ContentLayout.h"
#include "hub/update/SubAppInstall.h"
#include "hub/base/UpdateFiles.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/base/AppConst.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/base/AppName.h"

#include <bit>

namespace hub {
namespace {

// A package the pre-cache may fetch, by its flag.
struct Package {
    DownloadFileEnum flag;
    std::string file;
    std::string target;
};

} // namespace

AppBackgroundDownload::AppBackgroundDownload() : ContentClient(Traits{".txt", true}) {}
AppBackgroundDownload::~AppBackgroundDownload() = default;

void AppBackgroundDownload::SetConfigUrl(const std::vector<ConfigUrls>& argconfig) {
    SetBuiltInServers(argconfig);
}

void AppBackgroundDownload::ToastServer() { engine::Log::Info("Download From:" + _currUrls.url); }

std::string AppBackgroundDownload::getNowDownloadingApp() const {
    if (!BGDsubAppList || BGDNowDownloadIndex < 0 || BGDNowDownloadIndex >= static_cast<int32_t>(BGDsubAppList->size()))
        return {};
    return (*BGDsubAppList)[static_cast<size_t>(BGDNowDownloadIndex)].ProjectName;
}

bool AppBackgroundDownload::BGDCheckSubAppInstalled(const std::string& app, int32_t downloadFileType,
                                                    const std::string& fileExPathAB,
                                                    const std::string& fileExPathRaw) const {
    const std::string dataPath = DataPath() + "/";
    if (!UpdateFiles::IsFile(dataPath + ContentLayout::FileListName(app))) return false;
    if ((downloadFileType & ABFile) && !UpdateFiles::IsDirectory(dataPath + fileExPathAB + app)) return false;
    if ((downloadFileType & RawFile) && !UpdateFiles::IsDirectory(dataPath + fileExPathRaw + app)) return false;
    return true;
}

void AppBackgroundDownload::BGDDownloadSonApp(std::vector<SubAppConfig> subAppList, int32_t downloadFileType,
                                              std::string fileExPathAB, std::string fileExPathRaw) {
    BGDCancelDownload();
    BGDsubAppList = std::move(subAppList);
    for (size_t i = 0; i < BGDsubAppList->size(); ++i) {
        if (BGDCheckSubAppInstalled((*BGDsubAppList)[i].ProjectName, downloadFileType, fileExPathAB, fileExPathRaw))
            continue;
        BGDNowDownloadIndex = static_cast<int32_t>(i);
        BGDdownloadFileType = downloadFileType;
        BGDfileExPathAB = std::move(fileExPathAB);
        BGDfileExPathRaw = std::move(fileExPathRaw);
        StartCurrent();
        return;
    }
    BGDCancelDownload();
    engine::Log::Info("nothing to download");
}

void AppBackgroundDownload::StartCurrent() { StartRoutine(BGDDownloadNextAppZip()); }

void AppBackgroundDownload::BGDCancelDownload() {
    // The pre-cache's operations are the only ones on this component. Stopping them destroys
    // every operation nested in them; one that is running right now (the one whose report or
    // failure led here, even before its first wait) is marked instead and goes no further than
    // its next wait or its check after that report.
    StopAllRoutines();
    BGDsubAppList.reset();
    BGDNowDownloadIndex = -1;
    BGDdownloadFileType = 0;
    BGDfileExPathAB.clear();
    BGDfileExPathRaw.clear();
    DisposeRequests();
}

void AppBackgroundDownload::CheckStartNewDownload() {
    if (!BGDsubAppList) return;
    const size_t count = BGDsubAppList->size();
    for (size_t i = static_cast<size_t>(BGDNowDownloadIndex + 1); i < count; ++i) {
        if (BGDCheckSubAppInstalled((*BGDsubAppList)[i].ProjectName, BGDdownloadFileType, BGDfileExPathAB,
                                    BGDfileExPathRaw))
            continue;
        BGDNowDownloadIndex = static_cast<int32_t>(i);
        StartCurrent();
        return;
    }
    bool wasLast = static_cast<size_t>(BGDNowDownloadIndex + 1) >= count;
    BGDCancelDownload();
    if (!wasLast) engine::Log::Info("All Download, nothing to download");
}

void AppBackgroundDownload::ReportFail(const std::string& name) {
    if (auto slot = OnBGDFail) slot(name);
}

engine::Task<engine::Status> AppBackgroundDownload::BGDCheckURL(std::string app, int32_t argversion) {
    int32_t version = app == MAINAPP ? AppConst::wrapVersion() : argversion;
    engine::Status found = co_await SelectServer(app, version);
    if (found) co_return found;
    // The cancel stops the operation awaiting this choice as well.
    BGDCancelDownload();
    ReportFail(app);
    co_return found;
}

engine::Task<engine::Status> AppBackgroundDownload::BGDDownloadZip(std::string fileUrl, std::string localUrl, int step,
                                                                   int total) {
    auto [offset, span] = StepSpan(step, total, true);
    engine::ObjectRef<AppBackgroundDownload> self(this);
    // Called only from the download's own wait, which a stopped chain no longer has.
    std::function<void(float)> progress = [self, offset = offset, span = span](float p) {
        auto* background = self.Get();
        if (!background) return;
        if (auto slot = background->OnBGDProgress) slot(offset + span * p);
    };
    const engine::Status fetched = co_await DownLoad(fileUrl, localUrl, progress, true, false);
    if (!fetched) co_return fetched;
    if (auto slot = OnBGDProgress) slot(offset + span);
    co_await engine::EndOfFrame();
    co_return fetched;
}

engine::Routine AppBackgroundDownload::BGDDownloadNextAppZip() {
    const SubAppConfig entry = BGDsubAppList && BGDNowDownloadIndex >= 0 &&
                                       BGDNowDownloadIndex < static_cast<int32_t>(BGDsubAppList->size())
                                   ? (*BGDsubAppList)[static_cast<size_t>(BGDNowDownloadIndex)]
                                   : SubAppConfig{};
    const std::string name = entry.ProjectName;
    SubAppInstall how;
    how.app = name;
    how.version = entry.Version;
    how.logPrefix = "AppBackgroundDownload>> ";
    how.preCache = "yes";
    // A failed server choice has cancelled and reported already.
    how.chooseServer = [this, name, version = entry.Version] { return BGDCheckURL(name, version); };
    // Any failed entry stops the list.
    how.fail = [this, name] {
        BGDCancelDownload();
        ReportFail(name);
    };
    const std::string dataPath = DataPath() + "/";
    const Package packages[] = {{BytesFile, name + "bytes.zip", dataPath},
                                {ABFile, name + ".zip", dataPath + BGDfileExPathAB},
                                {RawFile, name + "raw.zip", dataPath + BGDfileExPathRaw}};
    for (const Package& package : packages)
        if (BGDdownloadFileType & package.flag) how.packages.push_back({package.file, package.target, package.flag != BytesFile});
    how.fetch = [this](std::string file, std::string local, int step, int total) {
        return BGDDownloadZip(std::move(file), std::move(local), step, total);
    };
    // A package that arrived but does not match its description counts as a failed download; a
    // transfer that failed stops the list without the event.
    how.failedTransferIsFailedDownload = false;
    how.spent = {{name + "bytes.zip", 1}, {name + ".zip", 2}, {name + "raw.zip", 2}};
    how.elapsedSeconds = [](int64_t startMs, int64_t endMs) { return (endMs - startMs) / 1000; };
    // Either handler may cancel the pre-cache or start another list (which cancels this one);
    // this entry then goes no further than the report.
    how.installed = [this, name, version = entry.Version] {
        SQLite::Instance().SetValue("mainapp", "install_app_" + name, version);
        if (auto slot = OnBGDProgress) slot(1.0f);
        if (auto slot = OnBGDComplete) slot(name);
    };
    how.then = [this] { CheckStartNewDownload(); };
    co_await InstallSubApp(std::move(how));
}

} // namespace hub
