#include "hub/sdk/SDKManager.h"

#include "hub/sdk/AdsRequests.h"

#include "engine/assets/ContentLimits.h"
#include "engine/base/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"
#include "hub/platform/InterfaceManager.h"
#include "hub/base/UpdateFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hub {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives empty text, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty pieces are dropped and spaces are kept: "a,,b," gives a and b, and an empty list gives no
// ids. After a trailing comma start equals the size, which substr accepts and answers with an
// empty string.
std::vector<std::string> SplitIds(const std::string& list) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!id.empty()) ids.push_back(std::move(id));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

} // namespace

engine::Routine SDKManager::DownloadConfig(std::string url, int times) {
    for (int i = 0; i < times; ++i) {
        configDownloadStartTime = engine::WallClock::NowMs();
        // The configuration is read whole as JSON text: a longer answer is cut off at that limit.
        auto request = AdsGet(url, engine::WebRequest::Reach::NetworkOrLocalFile,
                              engine::ContentLimits::Get().maxDescriptionBytes);
        co_await request->SendWebRequest();

        // A download counts only once it reads as an ads configuration and is kept on disk: a
        // damaged answer must not take the place of a good cached file.
        engine::Status taken;
        if (request->result() != engine::WebRequest::Result::Success) {
            taken = engine::Fail(request->error(), engine::ErrorKind::Network);
        } else {
            const auto& bytes = AdsBody(*request);
            const std::string body(bytes.begin(), bytes.end());
            if (auto parsed = ParseSdkConfig(body); !parsed) {
                taken = engine::Fail("the answer is not an ads configuration: " + parsed.message(),
                                     engine::ErrorKind::Invalid);
            } else {
                taken = UpdateFiles::WriteTextAtomically(srcFilePath, body);
                if (taken) engine::Log::Info("SDKManage Download Config success:" + srcFilePath);
            }
        }
        if (taken) {
            SendEvent("rc_complete", "", "");
            CheckDataUpdate();
            co_return;
        }
        engine::Log::Warning("SDKManage: " + taken.message());
        engine::Log::Info("SDKManage Download Config fail:" + url);
        SendEvent("rc_timeout", "", "");
        if (i + 1 == times) {
            std::error_code ec;
            if (!fs::exists(desFilePath, ec)) {
                // No cache: ads start on the defaults, and the download is tried again every
                // 10 seconds, one attempt at a time, until it succeeds.
                InitRemote(std::nullopt);
                co_await engine::WaitForSeconds(10.0);
                StartRoutine(DownloadConfig(url, 1));
            } else {
                InitData();
            }
        }
    }
}

void SDKManager::CheckDataUpdate() {
    std::error_code ec;
    // The comparison has to come before the rename, which discards the old file. Once the flag is
    // true it stays so for the run and the comparison is skipped.
    if (fs::exists(desFilePath, ec) && !isConfigChange) {
        auto cached = ParseSdkConfig(ReadText(desFilePath));
        auto fresh = ParseSdkConfig(ReadText(srcFilePath));
        // A cached file that no longer reads counts as changed: the fresh one replaces it.
        isConfigChange = !cached || !fresh || ConfigChanged(*cached, *fresh, InterfaceManager::isTablet());
    }
    // Renamed over the cached file in one step: a kill leaves the old file or the new one.
    if (std::rename(srcFilePath.c_str(), desFilePath.c_str()) != 0)
        engine::Log::Error("SDKManage: cannot replace " + desFilePath + " by " + srcFilePath);
    InitData();
}

void SDKManager::InitData() {
    std::error_code ec;
    if (!fs::exists(desFilePath, ec)) return;
    const std::string text = ReadText(desFilePath);
    auto config = ParseSdkConfig(text);
    if (!config) {
        // Never written by this code (downloads are checked first); a file damaged on disk.
        engine::Log::Error("SDKManage: the cached " + desFilePath + " is not an ads configuration (" +
                           config.message() + "); it is removed and the defaults are used");
        fs::remove(desFilePath, ec);
        InitRemote(std::nullopt);
        return;
    }
    InitRemote(text);
    moregameList = config->more_games;
    vitialList = config->vitials(InterfaceManager::isTablet());
    vitialListLoaded = true;
    // The files' URLs may be relative to the configuration's own, so one file serves wherever
    // its server runs.
    for (auto& app : moregameList) app.icon = ResolveUrl(downloadurl, app.icon);
    for (auto& entry : vitialList) {
        entry.video_download_url = ResolveUrl(downloadurl, entry.video_download_url);
        entry.image_download_url = ResolveUrl(downloadurl, entry.image_download_url);
    }

    const std::int32_t now = static_cast<std::int32_t>(engine::WallClock::NowMs() / 1000);
    const int configTime = engine::StoredSettings::GetInt("ConfigTime");
    engine::Log::Info("SDKManage time:" + std::to_string(now) + ":" + std::to_string(configTime));
    engine::Log::Info(std::string("SDKManage Config Change ") + (isConfigChange ? "True" : "False"));
    // The counts are refilled on a changed configuration, when no refresh time is stored, or after
    // a full day: times are whole seconds, so 86399 elapsed still keeps the old counts and 86400
    // refills them.
    if (isConfigChange || configTime == 0 || now - configTime > 86399) {
        for (size_t i = 0; i < vitialList.size(); ++i) {
            vitialList[i].leftFrequency = vitialList[i].frequency;
            // The key carries the position in this device class's list, not an identity, so a
            // stored count belongs to whichever entry stands at that index.
            engine::StoredSettings::SetInt("vitialLeftFrequency" + std::to_string(i), vitialList[i].frequency);
        }
        engine::StoredSettings::SetInt("ConfigTime", now);
        engine::StoredSettings::SetInt("moregameicon", -1);
        engine::Log::Info("SDKManage Config refresh");
    } else {
        for (size_t i = 0; i < vitialList.size(); ++i)
            vitialList[i].leftFrequency = engine::StoredSettings::GetInt("vitialLeftFrequency" + std::to_string(i), 0);
    }
    // Fills the queue that DownloadFile works through, so it has to run first.
    AddMoregameIconAndVitial();
    StartRoutine(DownloadFile(3));
}

void SDKManager::InitRemote(const std::optional<std::string>& configTxt) {
    // Besides keeping the first configuration, this stops AddApplovinAds from being started again
    // by a later call.
    if (remoteAds) return;
    std::optional<RemoteStruct> remote;
    if (configTxt)
        if (auto config = ParseSdkConfig(*configTxt); config && config->remote_config) remote = config->remote_config;
    if (!remote) {
        if (configTxt) engine::Log::Warning("SDKManage: the configuration has no \"remote_config\"; using the defaults");
        remote = RemoteStruct::Defaults();
    }
    const bool tablet = InterfaceManager::isTablet();
    // The id lists are split before the record is stored and the routine started, because
    // AddApplovinAds reads interstitialId from remoteAds.
    remote->interstitialId = SplitIds(tablet ? remote->PAD_INTERSTITIAL_CROSS_IDS : remote->PHONE_INTERSTITIAL_CROSS_IDS);
    remote->rewardId = SplitIds(tablet ? remote->PAD_REWARDED_IDS : remote->PHONE_REWARDED_IDS);
    remoteAds = std::move(remote);
    if (thirdAdsOpen) StartRoutine(AddApplovinAds());
}

} // namespace hub
