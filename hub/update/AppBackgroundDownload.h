#pragma once

#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"
#include "hub/sdk/EventParams.h"
#include "hub/update/ContentClient.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hub {

// The background pre-cache: fetches a list of sub apps one after another, ahead of use, with its
// own server choice, requests and callbacks, so that it never shares state with a foreground
// operation of the updater. The foreground cancels it before fetching another sub app and joins
// it when it must fetch the one the pre-cache is on.
//
// Which packages are fetched is a set of DownloadFileEnum flags; each package is checked against
// its description, unpacked on a worker into its own folder prefix, and the sub app's file list
// is written last as its marker. A failure stops the whole list. Main thread only.
class AppBackgroundDownload : public Manager<AppBackgroundDownload>, public ContentClient {
public:
    static constexpr const char* ObjectName = "[AppBackgroundDownload]";
    static constexpr const char* MAINAPP = "mainapp";

    using ConfigUrls = hub::ConfigUrls;
    using RemoteConfig = hub::RemoteConfig;
    using SubAppConfig = hub::SubAppConfig;

    AppBackgroundDownload();
    ~AppBackgroundDownload() override;

    // Reports of the sub app being fetched. A cancel leaves them in place.
    std::function<void(float)> OnBGDProgress;
    std::function<void(const std::string&)> OnBGDComplete;
    std::function<void(const std::string&)> OnBGDFail;

    // The list being pre-cached (absent when idle), the index of the entry being fetched (-1 when
    // idle), the package flags and the folder prefixes (relative to the data folder) of the
    // bundle and raw packages.
    std::optional<std::vector<SubAppConfig>> BGDsubAppList;
    int32_t BGDNowDownloadIndex = -1;
    int32_t BGDdownloadFileType = 0;
    std::string BGDfileExPathAB;
    std::string BGDfileExPathRaw;

    // Both server lists become `argconfig`; the first entry is the chosen server.
    void SetConfigUrl(const std::vector<ConfigUrls>& argconfig);
    // Cancels any pre-cache and starts on `subAppList` from its first entry not yet pre-cached.
    void BGDDownloadSonApp(std::vector<SubAppConfig> subAppList, int32_t downloadFileType, std::string fileExPathAB,
                           std::string fileExPathRaw);
    // Stops and forgets the pre-cache and its requests.
    void BGDCancelDownload();
    std::string getNowDownloadingApp() const;
    const std::optional<std::vector<SubAppConfig>>& getDownloadSubappList() const { return BGDsubAppList; }
    // Whether `app` is pre-cached for these flags: its list file, and the folder of each of the
    // bundle and raw packages that the flags select.
    bool BGDCheckSubAppInstalled(const std::string& app, int32_t downloadFileType, const std::string& fileExPathAB,
                                 const std::string& fileExPathRaw) const;
    // Goes on with the next entry that is not pre-cached, or becomes idle.
    void CheckStartNewDownload();

    // The fetch of the current entry: its server, its packages, its file list, then the next entry.
    engine::Routine BGDDownloadNextAppZip();
    // Chooses this object's server for `app`; when none answers it cancels the pre-cache, reports
    // OnBGDFail(app) and returns the error.
    engine::Task<engine::Status> BGDCheckURL(std::string app, int32_t argversion);
    // One package with its share of OnBGDProgress (StepSpan with the single-package row). Returns
    // the download's status and reports nothing on failure: the caller stops the list.
    engine::Task<engine::Status> BGDDownloadZip(std::string fileUrl, std::string localUrl, int step, int total);
    void ToastServer();

protected:
    void ReportServerChosen() override { ToastServer(); }

private:
    void StartCurrent();
    void ReportFail(const std::string& name);
};

} // namespace hub
