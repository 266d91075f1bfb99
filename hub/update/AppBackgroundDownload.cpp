#include "hub/update/AppBackgroundDownload.h"

#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "hub/core/SQLite.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/base/AppConst.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/base/AppName.h"

#include <bit>

namespace hub {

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
    if (!AppConst::UpdateMode()) {
        co_await engine::EndOfFrame();
        BGDCancelDownload();
        ReportFail(name);
        co_return;
    }
    _currentSonApp = name;
    _currentVersion = entry.Version;
    if (!IsValidAppName(name)) {
        // The name becomes folder and file names here and on the server; the list stops here as
        // after any failed entry.
        engine::Log::Error("AppBackgroundDownload>> refused the app name \"" + name + "\": " + kAppNameRule);
        co_await engine::EndOfFrame();
        BGDCancelDownload();
        ReportFail(name);
        co_return;
    }

    // A failed server choice has cancelled and reported already.
    const engine::Status found = co_await BGDCheckURL(name, entry.Version);
    if (!found) co_return;

    const int64_t startMs = engine::WallClock::NowMs();
    EventParams params{{"sub_app_id", SubAppId(name)}, {"download_from", _currUrls.url}, {"pre_cache", "yes"}};
    AnalyticsManager::SendEvent("download_start", params, false);
    auto fail = [&] {
        AnalyticsManager::SendEvent("download_fail", params, false);
        BGDCancelDownload();
        ReportFail(name);
    };

    // With a key, the signed statement names the descriptions, the packages and the list.
    const engine::Status trusted = co_await FetchStatement(name);
    if (!trusted) {
        fail();
        co_return;
    }

    const std::string dataPath = DataPath();
    const int32_t flags = BGDdownloadFileType;
    const int total = std::popcount(static_cast<uint32_t>(flags & (BytesFile | ABFile | RawFile)));
    int step = 0;
    // The marker goes right before the first file of a package is written: from then until the
    // list is written again the sub app counts as neither installed nor pre-cached, while a
    // fetch that fails before leaves it as it was.
    const std::string marker = dataPath + "/" + ContentLayout::FileListName(name);

    struct Package {
        DownloadFileEnum flag;
        std::string file;
        std::string target;
    };
    const Package packages[] = {{BytesFile, name + "bytes.zip", dataPath + "/"},
                                {ABFile, name + ".zip", dataPath + "/" + BGDfileExPathAB},
                                {RawFile, name + "raw.zip", dataPath + "/" + BGDfileExPathRaw}};
    for (const Package& package : packages) {
        if (!(flags & package.flag)) continue;
        if (package.flag != BytesFile) co_await engine::EndOfFrame();
        const std::string local = dataPath + "/" + package.file;
        const engine::Status fetched = co_await BGDDownloadZip(package.file, local, ++step, total);
        if (!fetched) {
            // A package that arrived but does not match its description counts as a failed
            // download; a transfer that failed stops the list without the event.
            if (fetched.kind() == engine::ErrorKind::Invalid) {
                fail();
            } else {
                BGDCancelDownload();
                ReportFail(name);
            }
            co_return;
        }
        if (!UpdateFiles::IsFile(local)) {
            fail();
            co_return;
        }
        UnpackRules rules = UnpackRules::ForApp(name, marker);
        const engine::Status unpacked = co_await UnZip(local, package.target, std::move(rules));
        if (!unpacked) {
            fail();
            co_return;
        }
    }

    const std::string logPrefix = "AppBackgroundDownload>> ";
    const engine::Status listed = co_await WriteFileList(name, marker, logPrefix);
    if (!listed) {
        fail();
        co_return;
    }

    // The packages are spent; one that cannot be deleted only takes space until the next fetch
    // replaces it.
    (void)UpdateFiles::RemoveFile(dataPath + "/" + name + "bytes.zip");
    co_await engine::EndOfFrame();
    (void)UpdateFiles::RemoveFile(dataPath + "/" + name + ".zip");
    co_await engine::EndOfFrame();
    co_await engine::EndOfFrame();
    (void)UpdateFiles::RemoveFile(dataPath + "/" + name + "raw.zip");
    co_await engine::EndOfFrame();
    co_await engine::EndOfFrame();

    params.emplace_back("download_time", std::to_string((engine::WallClock::NowMs() - startMs) / 1000));
    AnalyticsManager::SendEvent("download_completed", params, false);
    SQLite::Instance().SetValue("mainapp", "install_app_" + name, entry.Version);
    // The final progress and the completion are one report in two calls. Either handler may
    // cancel the pre-cache or start another list (which cancels this one); this entry then goes
    // no further than the report.
    if (auto slot = OnBGDProgress) slot(1.0f);
    if (auto slot = OnBGDComplete) slot(name);
    const bool stopped = co_await engine::StopRequested();
    if (stopped) co_return;
    CheckStartNewDownload();
}

} // namespace hub
