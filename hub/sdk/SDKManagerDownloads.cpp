#include "hub/sdk/SDKManager.h"

#include "hub/sdk/AdsRequests.h"

#include "engine/assets/ImageCodec.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"
#include "hub/platform/InterfaceManager.h"
#include "hub/base/UpdateFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hub {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing. A directory of that name is not a cached file either.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// "promo.mp4" of rank 2 -> "promo-rank2", the id house-ad events carry.
std::string HouseFileId(const std::string& fileName, std::int32_t rank) {
    // The cut is at the first dot, so "promo.v2.mp4" of rank 3 gives "promo-rank3". Without a dot,
    // find returns npos and the whole name is kept.
    return fileName.substr(0, fileName.find('.')) + "-rank" + std::to_string(rank);
}

// Whether the configuration's URL of a file for `who` may be fetched: http and https only. One
// that may not is logged with the reason (which names its scheme, not the URL) and skipped, so
// it is not retried for the whole run.
bool Fetchable(const std::string& url, const std::string& what, const std::string& who) {
    const engine::Status allowed = engine::WebRequest::CheckUrl(url, engine::WebRequest::Reach::NetworkOnly);
    if (!allowed) engine::Log::Error("SDKManage: the " + what + " of " + who + " is skipped: " + allowed.message());
    return static_cast<bool>(allowed);
}

} // namespace

// The kind of name depends on the platform: callers pass the deeplink on iOS and the store id
// elsewhere, where it has to equal an entry of appInstallList exactly.
bool SDKManager::IsAppInstall(const std::string& appName) const {
    if (engine::Application::IsIOS()) return InterfaceManager::IsAppInstall(appName);
    return std::find(appInstallList.begin(), appInstallList.end(), appName) != appInstallList.end();
}

// Returns null both for a missing file and for one that does not decode. AddMoregameIconAndVitial
// reads null as "fetch this icon", so both cases end in a download.
std::shared_ptr<engine::Sprite> SDKManager::LoadSprite(const std::string& path, bool readOnly) {
    if (!FileExists(path)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto texture = std::make_shared<engine::Texture2D>(fs::path(path).filename().string());
    texture->width = texture->height = 2;
    const auto copy = readOnly ? engine::TextureCopy::DropCpuCopy : engine::TextureCopy::KeepReadable;
    if (!engine::ImageCodec::LoadImage(*texture, bytes, copy)) {
        // A cached file that does not decode would never be fetched again while it is there.
        std::error_code ec;
        fs::remove(path, ec);
        engine::Log::Error("SDKManage: " + path + " is not an image; it is removed and will be fetched again");
        return nullptr;
    }
    auto sprite = std::make_shared<engine::Sprite>(texture->name);
    sprite->texture = texture;
    // Read after decoding, so the rectangle spans the texture at the size it has then and not the
    // 2x2 it was created with.
    sprite->rect = {0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
    sprite->pivot = {0.5f, 0.5f};
    return sprite;
}

void SDKManager::AddMoregameIconAndVitial() {
    const bool ios = engine::Application::IsIOS();
    std::vector<DownloadStruct> held;  // icons, let into the queue between house entries
    for (auto& app : moregameList) {
        if (IsAppInstall(ios ? app.deeplink : app.store_id)) {
            app.isInstall = true;
            engine::Log::Info("IsAppInstall " + app.store_id);
            continue;
        }
        if (!IsPlainFileName(app.icon_name)) {
            engine::Log::Error("SDKManage: the icon name \"" + app.icon_name + "\" of " + app.store_id +
                               " is not a plain file name; it is skipped");
            continue;
        }
        if (!Fetchable(app.icon, "icon", app.store_id)) continue;
        const std::string path = fileDir + "/moregame/" + app.icon_name;
        if (FileExists(path))
            app.sprite = LoadSprite(path, true);
        // A cached icon that did not decode was removed: it is fetched like a missing one.
        if (!app.sprite) held.push_back({path, app.icon, DownloadType::Moregame, false});
    }

    int entries = 0;  // house entries that queued at least one file
    auto queued = [this](const std::string& url) {
        return std::any_of(DownloadList.begin(), DownloadList.end(), [&](const DownloadStruct& d) { return d.url == url; });
    };
    for (auto& entry : vitialList) {
        if (IsAppInstall(ios ? entry.deeplink : entry.store_id)) {
            entry.isInstall = true;
            engine::Log::Info("IsAppInstall " + entry.store_id);
            continue;
        }
        entry.video_name = CacheFileName(entry.video_download_url);
        entry.image_name = CacheFileName(entry.image_download_url);
        bool added = false;
        for (auto [name, url, exists] :
             {std::tuple{&entry.video_name, &entry.video_download_url, &entry.video_exist},
              std::tuple{&entry.image_name, &entry.image_download_url, &entry.image_exist}}) {
            if (name->empty()) {
                engine::Log::Error("SDKManage: \"" + *url + "\" of " + entry.store_id +
                                   " does not name a plain file; it is skipped");
                continue;
            }
            const std::string path = fileDir + "/vitial/" + *name;
            if (FileExists(path)) {
                *exists = true;
            } else if (!Fetchable(*url, name == &entry.video_name ? "video" : "image", entry.store_id)) {
                continue;
            } else if (!queued(*url)) {
                DownloadList.push_back({path, *url, DownloadType::Ads, false});
                added = true;
            }
        }
        if (added) ++entries;
        if (entries == 1 && !held.empty()) {
            DownloadList.push_back(held.front());
            held.erase(held.begin());
        } else if (entries == 2) {
            DownloadList.insert(DownloadList.end(), held.begin(), held.end());
            held.clear();
        }
    }
    // Icons still held (no house entry needed a download) wait for a later run.
}

// The iterator is good only until the queue is next changed, so search again after a wait and do
// not keep it across one.
std::vector<DownloadStruct>::iterator SDKManager::FindQueued(const DownloadStruct& item) {
    return std::find_if(DownloadList.begin(), DownloadList.end(),
                        [&](const DownloadStruct& d) { return d.url == item.url && d.path == item.path; });
}

engine::Routine SDKManager::DownloadFile(int times) {
    if (DownloadList.empty()) {
        co_await engine::EndOfFrame();
        engine::Log::Info("SDKManage Download finish");
        co_return;
    }
    if (DownloadList.front().failFlag) {
        co_await engine::WaitForSeconds(failDelay);
        for (auto& item : DownloadList) item.failFlag = false;
        failDelay = 60;
        StartRoutine(DownloadFile(1));
        co_return;
    }
    while (!canDownloadRavo && downloadNum > 2) {
        isWait = true;
        co_await engine::WaitForSeconds(1.0);
    }
    // The house entry a file belongs to, by its URL; null for an icon or a file no entry names.
    auto houseEntry = [this](const DownloadStruct& item) -> VitialStruct* {
        if (item.type != DownloadType::Ads) return nullptr;
        for (auto& entry : vitialList)
            if (entry.image_download_url == item.url || entry.video_download_url == item.url) return &entry;
        return nullptr;
    };
    if (!DownloadList.empty()) {
        const DownloadStruct& head = DownloadList.front();
        if (VitialStruct* entry = houseEntry(head)) {
            const bool image = entry->image_download_url == head.url;
            SendEvent(image ? "ravo_vitial_image_download_start" : "ravo_vitial_video_download_start",
                      HouseFileId(image ? entry->image_name : entry->video_name, entry->rank), "");
        }
    }

    for (int j = 0; j < times && !DownloadList.empty(); ++j) {
        // Each attempt takes the item at the head now; it is found again by identity after the
        // wait, as another run of this operation may have changed the queue meanwhile.
        const DownloadStruct item = DownloadList.front();
        auto request = AdsGet(item.url, engine::WebRequest::Reach::NetworkOnly);
        co_await request->SendWebRequest();

        engine::Status kept;
        if (request->result() != engine::WebRequest::Result::Success) {
            kept = engine::Fail(request->error(), engine::ErrorKind::Network);
        } else {
            // Written under a temporary name and renamed: a kill never leaves half a file that a
            // later run would take as cached. Only a file on disk is a success.
            const auto& body = AdsBody(*request);
            kept = UpdateFiles::WriteBytesAtomically(item.path, body.data(), body.size());
            if (kept) engine::Log::Info("SDKManage Download success:" + item.path);
        }
        if (!kept) {
            engine::Log::Info("SDKManage Download fail:" + item.url);
            if (!kept.message().empty()) engine::Log::Warning("SDKManage: " + kept.message());
            if (j + 1 == times) {
                if (auto it = FindQueued(item); it != DownloadList.end()) {
                    DownloadStruct failed = *it;
                    failed.failFlag = true;
                    DownloadList.erase(it);
                    DownloadList.push_back(std::move(failed));
                }
            }
            continue;
        }
        if (auto it = FindQueued(item); it != DownloadList.end()) DownloadList.erase(it);
        if (VitialStruct* entry = houseEntry(item)) {
            if (entry->image_download_url == item.url) {
                entry->image_exist = true;
                SendEvent("ravo_vitial_image_download_success", HouseFileId(entry->image_name, entry->rank), "");
                ++downloadNum;
                co_await engine::WaitForSeconds(1.0);
            } else {
                entry->video_exist = true;
                SendEvent("ravo_vitial_video_download_success", HouseFileId(entry->video_name, entry->rank), "");
            }
        } else if (item.type == DownloadType::Moregame) {
            for (auto& app : moregameList)
                if (fileDir + "/moregame/" + app.icon_name == item.path)
                    app.sprite = LoadSprite(item.path, true);
        }
        break;
    }
    if (InterfaceManager::GetFreeDiskSpace() > 100)
        StartRoutine(DownloadFile(times));
    else
        engine::Log::Warning("SDKManage: the device is low on space; the promotion downloads stop for this run");
}

} // namespace hub
