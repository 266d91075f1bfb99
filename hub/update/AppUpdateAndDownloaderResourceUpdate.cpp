// The resource update: an app's files are compared with the server's file list, the missing and
// changed ones are fetched to temporary "_" copies, checked against their listed digests, and
// only when every one has arrived are they moved into place and the list stored. A run that is
// cut short at any point leaves the old files and the old list, plus "_" copies that the next run
// reuses when their digest matches.

#include "engine/core/GameObject.h"
#include "engine/platform/Log.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/core/SQLite.h"
#include "hub/net/DownloadSingleFiles.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/update/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/ContentLayout.h"
#include "hub/update/FileDigests.h"
#include "hub/update/UpdateFiles.h"

#include <algorithm>
#include <unordered_map>

namespace hub {
namespace {

constexpr const char* kTable = "mainapp";
// A sub app with more files than this to fetch is installed again from its package instead.
constexpr size_t kMaxFilesOneByOne = 30;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(begin, end - begin + 1);
}

// The local list: path -> second field. Only the presence of a path is used.
std::unordered_map<std::string, std::string> ReadLocalList(const std::string& path) {
    std::unordered_map<std::string, std::string> kv;
    auto text = UpdateFiles::ReadText(path);
    if (!text) return kv;
    for (const std::string& line : Split(*text, '\n')) {
        if (line.size() <= 2) continue;
        auto fields = Split(line, '|');
        kv[fields[0]] = fields.size() > 1 ? fields[1] : std::string();
    }
    return kv;
}

// How one listed file stands before the downloads.
struct Listed {
    std::string path;    // as listed: the URL names it so
    std::string digest;  // trimmed
    std::string local;   // data folder + "/" + the trimmed path
    bool exists = false;
    bool known = false;        // its path is in the local list
    bool copyExists = false;   // local + "_" is there
    std::string hashed;        // the digest of local + "_" (copyExists) or of local, when needed
    bool needsHash() const { return exists && known; }
};

// Fetches a group of files through the download queue, reporting its progress. The queue's
// callbacks only note the outcome; the step that awaits this reacts to it outside the queue's own
// code, so a handler that cancels or starts over never runs inside the queue. A failed group has
// every download of the queue disposed.
engine::Task<engine::Status> FetchGroup(DownloadAssetGroup files, std::function<void(float)> onProgress) {
    // A queue that a cancel has just condemned goes at the end of the frame; the group goes to
    // the next one.
    while (DownloadSingleFiles::IsInited() && DownloadSingleFiles::Instance()->gameObject()->isPendingDestroy())
        co_await engine::NextFrame();

    struct Outcome {
        bool loaded = false;
        bool failed = false;
    };
    auto outcome = std::make_shared<Outcome>();
    DownloadSingleFiles::Instance()->LoadGroup(
        files, [outcome](const DownloadAssetGroup&) { outcome->loaded = true; },
        [outcome](const DownloadAssetGroup&) { outcome->failed = true; },
        [onProgress](const DownloadAssetGroup&, float p) { onProgress(p); });
    auto ended = [outcome] { return outcome->loaded || outcome->failed; };
    co_await engine::WaitUntil(ended);
    if (!outcome->failed) co_return engine::Status::Ok();
    if (DownloadSingleFiles::IsInited()) DownloadSingleFiles::Instance()->DisposeAll();
    co_return engine::Fail("a file of the group could not be fetched", engine::ErrorKind::Network);
}

// Checks every fetched copy against the digest its list names; a copy that differs is logged
// and deleted, and fails the run.
engine::Status CheckCopies(const DownloadAssetGroup& fetched,
                           const std::unordered_map<std::string, std::string>& expected) {
    std::vector<std::string> copies;
    for (const auto& asset : fetched) copies.push_back(asset->LocalFile());
    std::vector<FileDigest> digests = Md5OfFiles(copies);
    engine::Status allMatch;
    for (size_t i = 0; i < copies.size(); ++i) {
        const std::string& want = expected.at(copies[i]);
        if (digests[i] && *digests[i] == want) continue;
        const std::string got = digests[i] ? *digests[i] : digests[i].message();
        engine::Log::Error("AppUpdateAndDownload>> " + copies[i] + " does not match its listed md5 " + want + " (got " +
                           got + "); deleted");
        // A copy left behind is hashed again by the next run, which fetches it anew.
        (void)UpdateFiles::RemoveFile(copies[i]);
        allMatch = engine::Fail(copies[i] + " does not match its listed md5", engine::ErrorKind::Invalid);
    }
    return allMatch;
}

} // namespace

void AppUpdateAndDownloader::UpdateGame(const std::string& app, int version) {
    if (version <= 0) version = AppConst::wrapVersion();
    CancelDownload();
    _currentVersion = version;
    _currentSonApp = app;
    StartRoutine(OnUpdateResource(app));
}

engine::Routine AppUpdateAndDownloader::OnUpdateResource(std::string app) {
    if (!AppConst::UpdateMode()) {
        co_await engine::EndOfFrame();
        ReportComplete(app);
        co_return;
    }

    // A failed server choice has reported and cancelled already.
    const engine::Status found = co_await CheckURL();
    if (!found) co_return;

    const std::string dataPath = DataPath();
    const std::string localConfig = dataPath + "/" + ContentLayout::FileListName(app);
    const auto oldFileKV = ReadLocalList(localConfig);

    const std::string listUrl = FileListUrl(app);
    const engine::Result<std::string> list = co_await FetchText(listUrl);
    if (!list) {
        engine::Log::Error("AppUpdateAndDownload>> 更新失败:" + listUrl);
        SQLite::Instance().SetValue(kTable, "mainapptxt", "failed");
        co_await ReportFailThenComplete(app);
        co_return;
    }
    SQLite::Instance().SetValue(kTable, "mainapptxt", "success");
    engine::Log::Info("Download..." + listUrl);
    engine::Log::Info("downloadHandler..." + *list);
    const std::vector<std::string> files = Split(*list, '\n');

    // Every line is checked before anything is fetched: a list that names a path outside the data
    // folder, or a line that is not a path and a digest, is refused as a whole.
    std::vector<Listed> listed;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& line = files[i];
        if (line.size() < 3) continue;
        FileListLine parsed = ContentLayout::ParseFileListLine(line);
        if (!parsed) {
            engine::Log::Error("AppUpdateAndDownload>> refused file list " + listUrl + ", line " + std::to_string(i + 1) +
                               ": " + parsed.message());
            co_await ReportFailThenComplete(app);
            co_return;
        }
        Listed entry;
        entry.path = Split(line, '|')[0];
        entry.digest = (*parsed)->md5;
        entry.local = dataPath + "/" + Trim(entry.path);
        entry.exists = UpdateFiles::Exists(entry.local);
        entry.known = oldFileKV.count(entry.path) > 0;
        entry.copyExists = entry.exists && entry.known && UpdateFiles::Exists(entry.local + "_");
        listed.push_back(std::move(entry));
    }

    // The digests all lines need are computed together, spread over the cores, before the walk.
    {
        std::vector<std::string> toHash;
        for (const auto& entry : listed)
            if (entry.needsHash()) toHash.push_back(entry.copyExists ? entry.local + "_" : entry.local);
        std::vector<FileDigest> digests = Md5OfFiles(toHash);
        size_t next = 0;
        for (auto& entry : listed) {
            if (!entry.needsHash()) continue;
            FileDigest& digest = digests[next++];
            if (digest) {
                entry.hashed = std::move(*digest);
            } else {
                engine::Log::Info("md5file() fail, error:" + digest.message());
            }
        }
    }

    DownloadAssetGroup updateFiles;
    std::vector<std::string> updateSuccessFiles;
    std::unordered_map<std::string, std::string> expected;  // "_" copy -> listed digest, for what is fetched
    auto download = [&](const Listed& entry) {
        // A stale copy would be taken for the download (the queue keeps files that exist); one that
        // cannot be deleted fails the digest check after the downloads, so it is never moved in.
        (void)UpdateFiles::RemoveFile(entry.local + "_");
        updateFiles.push_back(std::make_shared<DownloadAsset>(ListedFileUrl(entry.path, entry.digest), entry.local + "_"));
        updateSuccessFiles.push_back(entry.local);
        expected[entry.local + "_"] = entry.digest;
    };
    for (const auto& entry : listed) {
        if (!entry.exists) {
            engine::Log::Info("如果本地没有，则表示需要更新..." + entry.local);
            download(entry);
        } else if (!entry.known) {
            engine::Log::Info("如果老的md5没有，也表示需要更新...");
            download(entry);
        } else if (entry.copyExists) {
            if (entry.hashed == entry.digest) {
                updateSuccessFiles.push_back(entry.local);
                continue;
            }
            engine::Log::Info("如果不相等那么就删除这个文件..." + entry.local);
            download(entry);
        } else if (entry.hashed != entry.digest) {
            engine::Log::Info(entry.path);
            engine::Log::Info("如果新的md5和老的md5不等，则表示需要更新..." + entry.hashed + "..." + entry.digest);
            download(entry);
        }
    }

    if (!files.empty() && app != MAINAPP && updateFiles.size() > kMaxFilesOneByOne) {
        DownloadSonApp(app, _currentVersion);
        co_return;
    }

    engine::Log::Info("updateFiles.Count--" + std::to_string(updateFiles.size()));
    if (updateFiles.empty()) {
        // Every file to fetch may already be here as a complete copy from a run that was cut
        // short: then this run applies them instead of leaving them aside for ever.
        if (updateSuccessFiles.empty()) {
            ReportNoUpdate();
            co_return;
        }
        if (!ApplyUpdate(app, files, updateSuccessFiles)) {
            co_await ReportRunFailed(app);
            co_return;
        }
        engine::Log::Info("OnComplete " + app);
        ReportComplete(app);
        co_return;
    }

    const EventParams params{{"sub_app_id", SubAppId(app)}};
    AnalyticsManager::SendEvent("update_start", params, false);
    std::reverse(updateFiles.begin(), updateFiles.end());

    // The queue is emptied by a cancel, so its progress never reaches a run that was stopped.
    auto self = engine::ObjectRef<AppUpdateAndDownloader>(this);
    std::function<void(float)> progress = [self](float p) {
        if (auto* updater = self.Get()) updater->ReportProgress(p);
    };
    const engine::Status fetched = co_await FetchGroup(updateFiles, progress);
    // Nothing fetched is moved into place unless it is what the list names.
    if (!fetched || !CheckCopies(updateFiles, expected)) {
        co_await ReportRunFailed(app);
        co_return;
    }

    AnalyticsManager::SendEvent("update_completed", params, false);
    if (!ApplyUpdate(app, files, updateSuccessFiles)) {
        co_await ReportRunFailed(app);
        co_return;
    }
    engine::Log::Info("OnComplete " + app);
    ReportComplete(app);
}

engine::Status AppUpdateAndDownloader::ApplyUpdate(const std::string& app, const std::vector<std::string>& files,
                                                   const std::vector<std::string>& updateSuccessFiles) {
    // Each rename replaces its file in one step, so a kill between two leaves every file either
    // old or new; the old list still names them all, and the next run sorts them out.
    for (const std::string& path : updateSuccessFiles) {
        if (!UpdateFiles::Exists(path + "_")) continue;
        if (auto replaced = UpdateFiles::Replace(path + "_", path); !replaced) {
            engine::Log::Error("AppUpdateAndDownload>> " + replaced.message());
            return replaced;
        }
    }
    std::string text;
    for (const std::string& line : files) {
        text += line;
        text += '\n';
    }
    const std::string localConfig = DataPath() + "/" + ContentLayout::FileListName(app);
    engine::Status written = UpdateFiles::WriteTextAtomically(localConfig, text);
    if (!written) engine::Log::Error("AppUpdateAndDownload>> " + written.message());
    return written;
}

engine::Task<> AppUpdateAndDownloader::ReportFailThenComplete(std::string app) {
    // Both, even when the OnFail handler cancelled: a caller that must not see the completion
    // clears its slot there (the launch page does).
    ReportFail(app);
    ReportComplete(app);
    co_return;
}

engine::Task<> AppUpdateAndDownloader::ReportRunFailed(std::string app) {
    AnalyticsManager::SendEvent("update_fail", {{"sub_app_id", SubAppId(app)}}, false);
    co_await ReportFailThenComplete(app);
}

} // namespace hub
