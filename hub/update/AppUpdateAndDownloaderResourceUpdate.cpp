// The resource update: an app's files are compared with the server's file list, the missing and
// changed ones are fetched to temporary "_" copies, checked against their listed digests, and
// only when every one has arrived are they moved into place and the list stored. A run that is
// cut short at any point leaves the old files and the old list, plus "_" copies: the next run
// keeps those whose digest matches and continues those that were cut short, so an update that
// takes longer than one start allows still lands over several.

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
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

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

// The paths the local list names. Only the presence of a path is used; they are normalised as
// the server's are, so "./a" in one list and "a" in the other are the same file.
std::unordered_set<std::string> ReadLocalList(const std::string& path) {
    auto text = UpdateFiles::ReadText(path);
    if (!text) return {};
    std::vector<std::string> paths = ContentLayout::ListedPaths(*text);
    return {paths.begin(), paths.end()};
}

// Deletes the "_" copies in the app's folders whose file the list no longer names: a run cut
// short leaves its copies for the next one, which reuses those it still lists; the others would
// stay for ever. A file that is itself listed under a name ending in "_" is kept.
void RemoveUnlistedCopies(const std::string& dataPath, const std::string& app,
                          const std::vector<FileListEntry>& entries) {
    std::unordered_set<std::string> named;
    for (const auto& entry : entries) named.insert(entry.path);
    const fs::path root(dataPath);
    for (const auto& part : ContentLayout::Packages(app)) {
        std::error_code ec;
        if (!fs::is_directory(root / part.folder, ec)) continue;
        std::vector<std::string> unlisted;
        for (fs::recursive_directory_iterator it(root / part.folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code probe;
            if (it->is_symlink(probe) || !it->is_regular_file(probe)) continue;
            const std::string relative = it->path().lexically_relative(root).generic_string();
            if (relative.empty() || relative.back() != '_') continue;
            if (named.count(relative) || named.count(relative.substr(0, relative.size() - 1))) continue;
            unlisted.push_back(it->path().string());
        }
        for (const auto& copy : unlisted) {
            if (auto removed = UpdateFiles::RemoveFile(copy); !removed)
                engine::Log::Error("AppUpdateAndDownload>> " + removed.message());
            else
                engine::Log::Info("AppUpdateAndDownload>> removed " + copy + ": its file is no longer listed");
        }
    }
}

// How one listed file stands before the downloads.
struct Listed {
    std::string path;    // normalised: the URL names it so
    std::string digest;  // trimmed
    std::string local;   // data folder + "/" + path
    bool exists = false;
    bool known = false;        // its path is in the local list
    bool copyExists = false;   // local + "_" is there
    std::string hashed;        // the digest of local, when needed
    // The digest state after the bytes of local + "_" (when it could be read) and its digest.
    std::optional<Md5Stream> copy;
    std::string copyDigest;
    // The file itself only matters when there is no copy, which decides on its own.
    bool needsHash() const { return exists && known && !copyExists; }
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
// and deleted, and fails the run. The digests were taken while the copies streamed in; only a
// copy that its download found in place instead of writing it is read again.
engine::Status CheckCopies(const DownloadAssetGroup& fetched,
                           const std::unordered_map<std::string, std::string>& expected) {
    std::vector<std::string> unhashed;
    for (const auto& asset : fetched)
        if (asset->md5().empty()) unhashed.push_back(asset->LocalFile());
    std::vector<FileDigest> read = Md5OfFiles(unhashed);
    size_t nextRead = 0;
    engine::Status allMatch;
    for (const auto& asset : fetched) {
        const std::string& copy = asset->LocalFile();
        const FileDigest digest = asset->md5().empty() ? std::move(read[nextRead++]) : FileDigest(asset->md5());
        const std::string& want = expected.at(copy);
        if (digest && *digest == want) continue;
        const std::string got = digest ? *digest : digest.message();
        engine::Log::Error("AppUpdateAndDownload>> " + copy + " does not match its listed md5 " + want + " (got " + got +
                           "); deleted");
        // A copy left behind is hashed again by the next run, which fetches it anew.
        (void)UpdateFiles::RemoveFile(copy);
        allMatch = engine::Fail(copy + " does not match its listed md5", engine::ErrorKind::Invalid);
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
        engine::Log::Warning("AppUpdateAndDownload>> " + list.message());
        SQLite::Instance().SetValue(kTable, "mainapptxt", "failed");
        co_await ReportFailThenComplete(app);
        co_return;
    }
    engine::Log::Info("Download..." + listUrl);
    engine::Log::Info("downloadHandler..." + *list);
    const std::vector<std::string> files = Split(*list, '\n');

    // Every line is read before anything is fetched. A line that leaves the data folder or is not
    // a path and a digest costs its own file; a list that cannot be satisfied as a whole is
    // refused, and counts as a failed list download.
    const engine::Result<FileListReading> reading = ContentLayout::ReadFileList(*list);
    if (!reading) {
        engine::Log::Error("AppUpdateAndDownload>> refused file list " + listUrl + ": " + reading.message());
        SQLite::Instance().SetValue(kTable, "mainapptxt", "failed");
        co_await ReportFailThenComplete(app);
        co_return;
    }
    SQLite::Instance().SetValue(kTable, "mainapptxt", "success");
    for (const std::string& refused : reading->refused)
        engine::Log::Error("AppUpdateAndDownload>> " + listUrl + ": skipped " + refused);
    RemoveUnlistedCopies(dataPath, app, reading->entries);

    std::vector<Listed> listed;
    for (const FileListEntry& line : reading->entries) {
        Listed entry;
        entry.path = line.path;
        entry.digest = line.md5;
        entry.local = dataPath + "/" + entry.path;
        entry.exists = UpdateFiles::Exists(entry.local);
        entry.known = oldFileKV.count(entry.path) > 0;
        entry.copyExists = UpdateFiles::Exists(entry.local + "_");
        listed.push_back(std::move(entry));
    }

    // The digests all lines need are computed together, spread over the cores, before the walk.
    // A copy keeps the state of its digest, from which a download that continues it goes on.
    {
        std::vector<std::string> originals, copies;
        for (const auto& entry : listed) {
            if (entry.needsHash()) originals.push_back(entry.local);
            if (entry.copyExists) copies.push_back(entry.local + "_");
        }
        std::vector<FileDigest> digests = Md5OfFiles(originals);
        std::vector<engine::Result<Md5Stream>> states = Md5StreamsOfFiles(copies);
        size_t nextFile = 0, nextCopy = 0;
        for (auto& entry : listed) {
            if (entry.needsHash()) {
                FileDigest& digest = digests[nextFile++];
                if (digest) {
                    entry.hashed = std::move(*digest);
                } else {
                    engine::Log::Info("md5file() fail, error:" + digest.message());
                }
            }
            if (entry.copyExists) {
                engine::Result<Md5Stream>& state = states[nextCopy++];
                if (state) {
                    entry.copyDigest = state->Digest();
                    entry.copy = std::move(*state);
                } else {
                    engine::Log::Info("md5file() fail, error:" + state.message());
                }
            }
        }
    }

    DownloadAssetGroup updateFiles;
    std::vector<std::string> updateSuccessFiles;
    std::unordered_map<std::string, std::string> expected;  // "_" copy -> listed digest, for what is fetched
    auto download = [&](const Listed& entry) {
        auto asset = std::make_shared<DownloadAsset>(ListedFileUrl(entry.path, entry.digest), entry.local + "_");
        // A copy cut short by an earlier run goes on from where it stopped; one that could not be
        // read is fetched whole over it. Either is checked against the digest before it is used.
        asset->SetResumable(entry.digest, entry.copy);
        updateFiles.push_back(std::move(asset));
        updateSuccessFiles.push_back(entry.local);
        expected[entry.local + "_"] = entry.digest;
    };
    for (const auto& entry : listed) {
        // A copy that arrived whole in an earlier run has arrived, whatever the state of the file
        // it is to replace.
        if (entry.copy && entry.copyDigest == entry.digest) {
            updateSuccessFiles.push_back(entry.local);
            continue;
        }
        if (!entry.exists) {
            engine::Log::Info("如果本地没有，则表示需要更新..." + entry.local);
            download(entry);
        } else if (!entry.known) {
            engine::Log::Info("如果老的md5没有，也表示需要更新...");
            download(entry);
        } else if (entry.copyExists) {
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
