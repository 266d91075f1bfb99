#pragma once

#include "hub/core/Manager.h"
#include "hub/update/ContentClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub {

struct DeltaCandidate;
struct DeltaRun;
struct PatchIndex;

// The foreground updater: first-run extraction of the built-in packages, the file-by-file
// update of an app against its server list, and sub-app installs. Callers set the callback slots
// they need before starting an operation and clear them in their handlers; one operation runs at
// a time, and starting one (or CancelDownload) stops whatever ran before.
//
// Every operation is a step operation on this component, on the main thread; only the unpacking
// of downloaded packages and the update check's reading and hashing run on workers (through Loom). Failures are logged, reported through
// OnFail and analytics, never thrown.
//
// The work is split by job: servers and URLs (AppUpdateAndDownloader.cpp), extraction
// (...Extraction.cpp), the resource update (...ResourceUpdate.cpp) and sub-app installs
// (...SubAppInstall.cpp).
class AppUpdateAndDownloader : public Manager<AppUpdateAndDownloader>, public ContentClient {
public:
    static constexpr const char* ObjectName = "[AppUpdateAndDownloader]";
    static constexpr const char* MAINAPP = "mainapp";

    using ConfigUrls = hub::ConfigUrls;
    using RemoteConfig = hub::RemoteConfig;
    using SubAppConfig = hub::SubAppConfig;
    using DownloadFileEnum = hub::DownloadFileEnum;
    static constexpr DownloadFileEnum BytesFile = hub::BytesFile;
    static constexpr DownloadFileEnum ABFile = hub::ABFile;
    static constexpr DownloadFileEnum RawFile = hub::RawFile;

    AppUpdateAndDownloader();
    ~AppUpdateAndDownloader() override;

    std::function<void(float)> OnProgress;
    std::function<void(const std::string&)> OnComplete;
    std::function<void(const std::string&)> OnFail;
    std::function<void()> OnNoUpdate;

    // The built-in server list (primary, secondary) from the operator settings.
    static std::vector<ConfigUrls> BuiltInServers();

    // Chooses `_currUrls` for `_currentSonApp`; when no server answers it cancels everything,
    // reports OnFail(_currentSonApp) and returns the error.
    engine::Task<engine::Status> CheckURL();
    // Stops every operation of the updater, its requests and the download queue. The callback
    // slots stay as they are.
    virtual void CancelDownload();

    // First-run extraction of the main app's built-in packages; completes with "mainapp".
    virtual void InitGame();
    engine::Routine OnExtractResource();
    // Extraction of the built-in sub apps; progress 0..1, completes with "AllSubApp".
    virtual void InitSubApp();
    engine::Routine OnExtractSubAppResource();
    static void CopyDirectory(const std::string& sourceDirName, const std::string& destDirName, bool copySubDirs);
    // Copies one built-in file; NotFound when the app package does not hold it, Io when the copy
    // could not be written.
    engine::Task<engine::Status> CopyFile(std::string srcFile, std::string desFile);

    // Brings an app's files up to date; a version <= 0 selects the configured wrapVersion.
    virtual void UpdateGame(const std::string& app, int version);
    engine::Routine OnUpdateResource(std::string app);

    // Fetches and installs one sub app; a version <= 0 selects the configured wrapVersion.
    void DownloadSonApp(const std::string& sonAppName, int version);
    engine::Routine DownloadNextAppZip();
    // One package with its share of the progress (StepSpan); with `must` a failure is reported
    // through OnFail, after which the final progress still follows unless the handler cancelled.
    // Returns the download's status.
    engine::Task<engine::Status> DownloadZip(std::string fileUrl, std::string localUrl, int step, int total, bool must);
    // Fetches one file by its path relative to the version folder of `_currentVersion` on the
    // chosen server, into `localUrl` (relative to the data folder unless it lies inside it).
    void DownloadAFile(const std::string& app, const std::string& fileUrl, const std::string& localUrl,
                       std::function<void(float)> onProgress, std::function<void()> onComplete,
                       std::function<void()> onFail, bool isZip);
    bool IsAppIsInstalled(const std::string& app) const;
    void DeleteApp(const std::string& app);

    // Forwarders to the background pre-cache.
    void BGDDownloadSonApp(const std::vector<std::string>& subAppListName, const std::vector<int32_t>& subAppListVersion,
                           int32_t downloadFileType, const std::string& fileExPathAB, const std::string& fileExPathRaw);
    void BGDCancelDownload();

    void ClearCallbacks();

protected:
    void OnCreated() override;

    // Each report copies the slot first: a handler commonly clears or replaces the slots it runs
    // from, or starts the next operation.
    void ReportProgress(float value);
    void ReportComplete(const std::string& name);
    void ReportFail(const std::string& reason);
    void ReportNoUpdate();

private:
    // One run of the resource update (...ResourceUpdate.cpp): the survey of the app's files
    // against the server's list, the plan made from it, the fetch of what it names, the apply.
    struct ResourceRun;
    // The server's list, read and checked, and how every file it names stands; null when the run
    // failed, which it has reported.
    engine::Task<std::shared_ptr<ResourceRun>> SurveyFiles(std::string app);
    // Fetches the files the run's plan names into their "_" copies, patches first, and checks
    // each against its listed digest; an error when any did not arrive whole.
    engine::Task<engine::Status> FetchPlanned(std::string app, std::shared_ptr<ResourceRun> run);
    // Moves every complete "_" copy of a run into place and then stores the server list as the
    // local list. An error (logged) when a move failed; the local list then stays as it was.
    engine::Status ApplyUpdate(const std::string& app, const std::string& list,
                               const std::vector<std::string>& updateSuccessFiles);
    // Brings the changed files of `run` that the server's patch index offers a patch for up to
    // date by their patches, each into its "_" copy (...Delta.cpp); the others stay for the full
    // download.
    engine::Task<> PatchChangedFiles(std::string app, std::shared_ptr<DeltaRun> run);
    // For a sub app with more changed files than are fetched one by one: whether its changed
    // files (patches where the index offers them, whole files for the rest) cost fewer bytes than
    // its package (...Delta.cpp). Without an index, a usable patch or a size it can know: false.
    engine::Task<bool> FilesCostLessThanPackage(std::string app, std::vector<DeltaCandidate> changed);
    // The server's patch index of `app` as the statement in force allows, each refusal logged;
    // the text the last choice above read is taken instead of a second fetch.
    engine::Task<engine::Result<PatchIndex>> ReadPatchIndex(std::string app);
    std::optional<std::pair<std::string, std::string>> readIndex_;  // URL and text, for one reuse
    // Reports a run that failed: OnFail, then OnComplete (a caller that must not see it clears
    // the slot in its OnFail handler).
    engine::Task<> ReportFailThenComplete(std::string app);
    // The same, after the event "update_fail".
    engine::Task<> ReportRunFailed(std::string app);
    // Takes over the pre-cache's reports of `sonAppName`, which it is fetching now, for the
    // caller of DownloadSonApp; EndJoin hands them back (empty).
    void JoinPreCache(const std::string& sonAppName, int version);
    void EndJoin();
    // The sub app whose pre-cache this updater has joined; empty when none.
    std::string joinedApp_;
    // The root operation of DownloadAFile: one download, then its caller's callback.
    engine::Routine FetchAFile(std::string fileUrl, std::string localUrl, std::function<void(float)> onProgress,
                               std::function<void()> onComplete, std::function<void()> onFail, bool isZip);
};

} // namespace hub
