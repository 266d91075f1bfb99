#include "hub/sdk/SDKManager.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "hub/core/OperatorSettings.h"
#include "hub/platform/InterfaceManager.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "hub/base/UpdateFiles.h"

#include <filesystem>

namespace hub {
namespace {

// A write of the ads cache that a kill cut short leaves its temporary file, which nothing reads
// again: without this, each kill would add one. The cache's writes use the updater's temporary
// names, so its sweep tells a dead process's files from this one's. Builds before that wrote
// "<name>.tmp" beside the file; no writer of this folder uses that name now, so one is stale.
void RemoveStaleTemporaries(const std::string& fileDir) {
    engine::Result<size_t> removed = UpdateFiles::RemoveStaleTemporaries(fileDir);
    if (!removed) {
        engine::Log::Error("SDKManage: " + removed.message());
        return;
    }
    size_t count = *removed;
    for (const char* folder : {"", "/moregame", "/vitial"}) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(fileDir + folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code probe;
            if (it->is_symlink(probe) || !it->is_regular_file(probe) || it->path().extension() != ".tmp") continue;
            if (UpdateFiles::RemoveFile(it->path().string())) ++count;
        }
    }
    if (count > 0) engine::Log::Info("SDKManage: removed " + std::to_string(count) + " temporary files of earlier runs");
}

} // namespace

void SDKManager::OnCreated() {
    remoteConfig = std::make_unique<RemoteConfigManager>();
    applovin = std::make_unique<ApplovinManager>();
    // From now on the updaters' remote values are the SDK's; until the fetch of this run is
    // activated, those are the values the last run activated.
    RemoteConfigValues::SetSource([](const std::string& key) {
        SDKManager* self = IsInited() ? Instance() : nullptr;
        return self && self->remoteConfig ? self->remoteConfig->GetRemoteValue(key) : std::string();
    });

    fileDir = engine::Application::persistentDataPath() + "/sdk";
    bundleId = engine::Application::identifier();
    version = engine::Application::version();
    engine::Log::Info("SDKManage Application:" + bundleId + ":" + version);
    std::string base = OperatorSettings::AtContentServer(OperatorSettings::Get().adsConfigUrl);
    if (!base.empty()) base = OperatorSettings::NormalizeServerUrl(base);
    if (engine::Application::IsIOS()) {
        ravo_ads_id += "IOS";
        if (!base.empty()) downloadurl = base + bundleId + "-iOS/" + version + ".json";
    } else {
        ravo_ads_id += "GP";
        if (!base.empty()) downloadurl = base + bundleId + "/" + version + ".json";
    }
    if (InterfaceManager::isTablet()) {
        engine::Log::Info("SDKManage is Tablet");
        ravo_ads_id += "-Tablet";
    } else {
        engine::Log::Info("SDKManage is Phone");
        ravo_ads_id += "-Phone";
    }
    ravo_ads_id += "-Vitial-v" + version;
    startTime = engine::WallClock::NowMs();
}

void SDKManager::OnDestroy() {
    if (isInstance()) RemoteConfigValues::Reset();
    Manager<SDKManager>::OnDestroy();
}

void SDKManager::Init() {
    if (isInit_) return;
    isInit_ = true;
    std::error_code ec;
    for (const char* folder : {"", "/moregame", "/vitial"}) std::filesystem::create_directories(fileDir + folder, ec);
    // Before the first write of this run, which could otherwise be taken for an earlier one's.
    RemoveStaleTemporaries(fileDir);
    srcFilePath = fileDir + "/" + bundleId + "." + version + ".json";
    desFilePath = fileDir + "/sdkconfig.json";
    // Read first: without a server the cached file is taken at once, and its lists need it.
    InterfaceManager::GetAllAppInstall(appInstallList);
    if (!downloadurl.empty()) {
        StartRoutine(DownloadConfig(downloadurl, 3));
    } else {
        // No configuration server: the ads run on the defaults, or on a file an earlier build
        // cached, and nothing is downloaded.
        engine::Log::Warning("SDKManage: no ads configuration server is set (adsConfigUrl); using the defaults");
        if (std::filesystem::exists(desFilePath, ec))
            InitData();
        else
            InitRemote(std::nullopt);
    }
    SendEvent("interstitial_ads_request", ravo_ads_id, "");
    if (thirdAdsOpen) applovin->Init();
    StartRoutine(RemoteConfigStartup());
}

engine::Routine SDKManager::RemoteConfigStartup() {
    co_await engine::WaitForSeconds(1.0);
    remoteConfig->Init();
    co_await engine::WaitForSeconds(0.5);
    (void)remoteConfig->FetchDataAsync();
    remoteInit = true;
}

void SDKManager::Update() {
    // The download throttle: a wait ends once 20 s of waiting have passed in all (never reset).
    if (!isWait) return;
    wait_time += static_cast<float>(engine::Time::deltaTime());
    if (wait_time >= 20.0f) {
        canDownloadRavo = true;
        isWait = false;
    }
}

} // namespace hub
