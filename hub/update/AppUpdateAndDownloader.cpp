#include "hub/update/AppUpdateAndDownloader.h"

#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/DownloadSingleFiles.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/base/AppConst.h"

namespace hub {

AppUpdateAndDownloader::AppUpdateAndDownloader() : ContentClient(Traits{".zip.txt", false}) {}
AppUpdateAndDownloader::~AppUpdateAndDownloader() = default;

std::vector<ConfigUrls> AppUpdateAndDownloader::BuiltInServers() {
    std::vector<ConfigUrls> servers;
    for (const auto& url : OperatorSettings::Get().contentServers) servers.push_back(ConfigUrls{url, "/", ""});
    return servers;
}

// Set-up of the kept instance: the built-in list serves release and debug builds alike until a
// remote list replaces it, and the background pre-cache starts from the same list.
void AppUpdateAndDownloader::OnCreated() {
    _currentVersion = 1;
    std::vector<ConfigUrls> servers = BuiltInServers();
    SetBuiltInServers(servers);
    AppBackgroundDownload::Instance()->SetConfigUrl(servers);
}

engine::Task<engine::Status> AppUpdateAndDownloader::CheckURL() {
    int32_t version = _currentSonApp == MAINAPP ? AppConst::wrapVersion() : _currentVersion;
    const std::string app = _currentSonApp;
    engine::Status found = co_await SelectServer(app, version);
    if (found) co_return found;
    // CancelDownload stops the operation awaiting this choice as well, so it never sees the
    // error; the error is for a caller that the cancel does not stop.
    CancelDownload();
    if (!_currentSonApp.empty()) ReportFail(_currentSonApp);
    co_return found;
}

void AppUpdateAndDownloader::CancelDownload() {
    // Every operation of the updater runs on this component. One that is running right now (the
    // one whose report led here) is marked instead and goes no further than its next wait or its
    // check after that report.
    StopAllRoutines();
    EndJoin();
    DisposeRequests();
    if (DownloadSingleFiles::IsInited()) {
        auto* queue = DownloadSingleFiles::Instance();
        queue->DisposeAll();
        engine::GameObject::Destroy(queue->gameObject());
    }
}

void AppUpdateAndDownloader::BGDDownloadSonApp(const std::vector<std::string>& subAppListName,
                                               const std::vector<int32_t>& subAppListVersion, int32_t downloadFileType,
                                               const std::string& fileExPathAB, const std::string& fileExPathRaw) {
    auto* background = AppBackgroundDownload::Instance();
    // The same names again while the pre-cache holds them: it is already on it.
    if (const auto& held = background->getDownloadSubappList(); held && held->size() == subAppListName.size()) {
        bool same = true;
        for (size_t i = 0; i < held->size() && same; ++i) same = (*held)[i].ProjectName == subAppListName[i];
        if (same) return;
    }
    std::vector<SubAppConfig> list;
    for (size_t i = 0; i < subAppListVersion.size() && i < subAppListName.size(); ++i) {
        engine::Log::Warning(std::to_string(subAppListVersion[i]));
        list.push_back(SubAppConfig{subAppListName[i], subAppListVersion[i]});
    }
    background->BGDDownloadSonApp(std::move(list), downloadFileType, fileExPathAB, fileExPathRaw);
}

void AppUpdateAndDownloader::BGDCancelDownload() { AppBackgroundDownload::Instance()->BGDCancelDownload(); }

void AppUpdateAndDownloader::ClearCallbacks() {
    OnProgress = nullptr;
    OnComplete = nullptr;
    OnFail = nullptr;
    OnNoUpdate = nullptr;
}

void AppUpdateAndDownloader::ReportProgress(float value) {
    if (auto slot = OnProgress) slot(value);
}

void AppUpdateAndDownloader::ReportComplete(const std::string& name) {
    if (auto slot = OnComplete) slot(name);
}

void AppUpdateAndDownloader::ReportFail(const std::string& reason) {
    if (auto slot = OnFail) slot(reason);
}

void AppUpdateAndDownloader::ReportNoUpdate() {
    if (auto slot = OnNoUpdate) slot();
}

} // namespace hub
