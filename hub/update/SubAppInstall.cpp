// The sub-app install both owners run: the package is fetched (or taken from disk when it already
// has the described digest), checked against its description, unpacked on a worker, and the sub
// app's file list is written last as its install marker. The marker is removed once a package
// has been checked whole, right before its first file is written, so a sub app is either
// installed whole or not installed whenever the process stops, and a package refused whole
// leaves an installed sub app as it was.

#include "hub/update/SubAppInstall.h"

#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/base/AppConst.h"
#include "hub/update/ContentClient.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/base/AppName.h"

namespace hub {

engine::Task<> ContentClient::InstallSubApp(SubAppInstall how) {
    const std::string name = how.app;
    if (!AppConst::UpdateMode()) {
        co_await engine::EndOfFrame();
        how.fail();
        co_return;
    }
    _currentSonApp = name;
    _currentVersion = how.version;
    if (!IsValidAppName(name)) {
        // The name becomes folder and file names here and on the server.
        engine::Log::Error(how.logPrefix + "refused the app name \"" + name + "\": " + kAppNameRule);
        co_await engine::EndOfFrame();
        how.fail();
        co_return;
    }

    const engine::Status found = co_await how.chooseServer();
    if (!found) co_return;

    const int64_t startMs = engine::WallClock::NowMs();
    EventParams params{{"sub_app_id", SubAppId(name)}, {"download_from", _currUrls.url}, {"pre_cache", how.preCache}};
    AnalyticsManager::SendEvent("download_start", params, false);
    if (how.frameAfterStart) co_await engine::EndOfFrame();
    auto failed = [&] {
        AnalyticsManager::SendEvent("download_fail", params, false);
        how.fail();
    };

    // With a key, the signed statement names the descriptions, the packages and the list; one
    // that is refused leaves an installed sub app as it was.
    const engine::Status trusted = co_await FetchStatement(name);
    if (!trusted) {
        failed();
        co_return;
    }

    const std::string dataPath = DataPath();
    // The sub app must not count as installed while its files are replaced: the marker goes
    // right before the first file of a package is written (a marker that cannot be removed
    // refuses the package), while a fetch that fails before leaves it as it was.
    const std::string marker = dataPath + "/" + ContentLayout::FileListName(name);
    const int total = static_cast<int>(how.packages.size());
    int step = 0;
    for (const SubAppInstall::Package& package : how.packages) {
        if (package.frameBefore) co_await engine::EndOfFrame();
        const std::string local = dataPath + "/" + package.file;
        const engine::Status fetched = co_await how.fetch(package.file, local, ++step, total);
        if (!fetched && !how.failedTransferIsFailedDownload && fetched.kind() != engine::ErrorKind::Invalid) {
            how.fail();
            co_return;
        }
        if (!fetched || !UpdateFiles::IsFile(local)) {
            failed();
            co_return;
        }
        UnpackRules rules = UnpackRules::ForApp(name, marker);
        const engine::Status unpacked = co_await UnZip(local, package.target, std::move(rules));
        if (!unpacked) {
            failed();
            co_return;
        }
    }

    const engine::Status listed = co_await WriteFileList(name, marker, how.logPrefix);
    if (!listed) {
        failed();
        co_return;
    }
    if (how.frameAfterList) co_await engine::EndOfFrame();

    // The packages are spent; one that cannot be deleted only takes space until the next install
    // replaces it.
    for (const auto& [file, frames] : how.spent) {
        (void)UpdateFiles::RemoveFile(dataPath + "/" + file);
        for (int i = 0; i < frames; ++i) co_await engine::EndOfFrame();
    }

    params.emplace_back("download_time", std::to_string(how.elapsedSeconds(startMs, engine::WallClock::NowMs())));
    AnalyticsManager::SendEvent("download_completed", params, false);
    // The final progress and the completion are one report in two calls. A handler may cancel
    // the operation or start another (which cancels this one); it then goes no further.
    how.installed();
    if (!how.then) co_return;
    const bool stopped = co_await engine::StopRequested();
    if (stopped) co_return;
    how.then();
}

} // namespace hub
