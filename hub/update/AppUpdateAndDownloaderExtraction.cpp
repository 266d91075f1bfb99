// First-run extraction: the built-in packages of the main app and of the built-in sub apps are
// copied out of the app package, unpacked into the persistent data folder and deleted, and the
// install markers are written last, so an interrupted extraction is simply run again.
//
// A package that failed on the device (a copy or an unpack that could not be written, no space
// left) leaves the markers unwritten, so the next start tries again. A package that cannot be
// unpacked at all (damaged, or absent from the app package) would fail at every start alike:
// the markers are written without the files of its folder, and the file update fetches those.

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/assets/PathUtil.h"
#include "hub/core/SQLite.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/UpdateFiles.h"
#include "hub/update/WorkerJobs.h"
#include "hub/update/ZipExtractor.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace hub {
namespace {

constexpr const char* kTable = "mainapp";
// Beside the main app's list: the resVersion its packages were extracted at, the same value as
// the stored setting "MiniVersion". The data folder then tells its own state when the stored
// settings have lost it.
constexpr const char* kExtractedStamp = "extracted.version";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Where a built-in file is read from: the streaming-assets URL on Android, where the files sit
// inside the app package, and the plain folder elsewhere.
std::string BuiltIn(const std::string& name) {
    if (engine::Application::IsAndroid()) return PathUtil::streamingAssetPath() + name;
    return engine::Application::streamingAssetsPath() + "/" + name;
}

// The text of a built-in file, or why it cannot be read.
engine::Task<engine::Result<std::string>> ReadBuiltIn(std::string name) {
    const std::string path = BuiltIn(name);
    if (!engine::Application::IsAndroid()) co_return UpdateFiles::ReadText(path);
    auto request = engine::WebRequest::Get(path);
    co_await request->SendWebRequest();
    engine::Result<std::string> text = engine::Fail("cannot read the built-in \"" + path + "\": " + request->error(),
                                                    engine::ErrorKind::NotFound);
    if (request->result() == engine::WebRequest::Result::Success)
        text = request->GetDownloadHandler<engine::DownloadHandlerBuffer>()->text();
    request->Dispose();
    co_return text;
}

// The file system path of a built-in file that is a plain file: a path, or a file URL. A file
// inside the app package (a URL of any other scheme: a name and a ':' before the first '/') has
// none.
std::optional<std::string> LocalFile(const std::string& source) {
    const std::string path = PathUtil::StripFileScheme(source);
    if (path != source) return path;
    const size_t colon = source.find(':');
    const bool url = colon != std::string::npos && colon > 0 && colon < source.find('/');
    if (url) return std::nullopt;
    return source;
}

// Copies a plain file through a temporary name on a worker; NotFound when there is none, or, with
// `emptyIsAbsent`, when it is empty (as a read through the web-request facility tells it).
engine::Task<engine::Status> CopyOnWorker(std::string from, std::string to, bool emptyIsAbsent) {
    StatusJob copy = [from, to, emptyIsAbsent](const std::atomic<bool>&) -> engine::Status {
        const bool empty = emptyIsAbsent && UpdateFiles::Size(from).value_or(0) == 0;
        if (!UpdateFiles::IsFile(from) || empty)
            return engine::Fail("the app package holds no \"" + from + "\"", engine::ErrorKind::NotFound);
        return UpdateFiles::CopyAtomically(from, to);
    };
    co_return co_await RunOnWorker(to, std::move(copy));
}

// Streams a built-in file that is read through the web-request facility into `to`, a chunk at a
// time, so that memory does not grow with the package. The copy is written in place: it is a
// package copy, which every extraction deletes before it copies, and one cut short here is deleted
// at once. NotFound when the request delivers nothing.
engine::Task<engine::Status> StreamCopy(std::string url, std::string to) {
    auto request = engine::WebRequest::Get(url);
    request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerFile>(to));
    request->GetDownloadHandler<engine::DownloadHandlerFile>()->SetRemoveFileOnAbort(true);
    co_await request->SendWebRequest();
    const auto* file = request->GetDownloadHandler<engine::DownloadHandlerFile>();
    const uint64_t written = file ? file->writtenBytes() : 0;
    const engine::WebRequest::Result result = request->result();
    engine::Status copied;
    if (result == engine::WebRequest::Result::DataProcessingError) {
        copied = engine::Fail("cannot write the copy of \"" + url + "\": " + request->error(), engine::ErrorKind::Io);
    } else if (result != engine::WebRequest::Result::Success || written == 0) {
        copied = engine::Fail("the app package holds no \"" + url + "\"", engine::ErrorKind::NotFound);
    }
    request->Dispose();
    if (!copied) (void)UpdateFiles::RemoveFile(to);
    co_return copied;
}

// Copies the files of one folder (and, with `copySubDirs`, of its subfolders), each through a
// temporary name. Editor side files (".meta") are skipped, and of the ".manifest" files only the
// folder's own manifest is copied. Names in `skip` are left out at the top level only. Every
// file is tried; a copy that failed is logged and the first failure returned.
engine::Status CopyTree(const fs::path& source, const fs::path& dest, bool copySubDirs,
                        const std::set<std::string>* skip) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return {};
    fs::create_directories(dest, ec);
    std::string folderName = source.filename().string();
    if (folderName.empty()) folderName = source.parent_path().filename().string();
    engine::Status outcome;
    std::vector<fs::path> subfolders;
    for (const auto& entry : fs::directory_iterator(source, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory(ec)) {
            subfolders.push_back(entry.path());
            continue;
        }
        if (skip && skip->count(name)) continue;
        if (EndsWith(name, ".meta")) continue;
        if (EndsWith(name, ".manifest") && !EndsWith(entry.path().string(), folderName + ".manifest")) continue;
        if (auto copied = UpdateFiles::CopyAtomically(entry.path().string(), (dest / name).string()); !copied) {
            engine::Log::Error(copied.message());
            if (outcome) outcome = copied;
        }
    }
    if (!copySubDirs) return outcome;
    for (const auto& folder : subfolders) {
        engine::Status copied = CopyTree(folder, dest / folder.filename(), true, nullptr);
        if (outcome && !copied) outcome = copied;
    }
    return outcome;
}

// The top-level built-in files that the extraction itself unpacks or writes as markers. Copying
// them with the rest of the built-in folder would put a marker in place before its content (a
// start after a kill would then take a half extraction for a finished one) and leave copies of
// packages behind.
std::set<std::string> ExtractionOwnedFiles() {
    std::set<std::string> owned = {kExtractedStamp};
    std::vector<std::string> apps = AppConst::LocalProList();
    apps.push_back(AppUpdateAndDownloader::MAINAPP);
    for (const auto& app : apps) {
        if (app.empty()) continue;
        owned.insert(ContentLayout::FileListName(app));
        // The statement that came with a built-in list describes that list, not the local one
        // the extraction writes; the updater stores the statements it accepts itself.
        owned.insert(ContentLayout::FileListName(app) + ".sig");
        for (const auto& part : ContentLayout::Packages(app)) owned.insert(part.package);
    }
    return owned;
}

// Deletes the copy of a built-in package. One that cannot be deleted is logged; it is replaced
// whole by the next copy, so it is never unpacked half written.
void RemoveCopy(const std::string& copy) {
    if (auto removed = UpdateFiles::RemoveFile(copy); !removed) engine::Log::Error("####Extract: " + removed.message());
}

// Temporary files of writes that a kill cut short (a package copy, a list) are never read again;
// without this they would pile up, one per kill.
void RemoveStaleTemporaries(const std::string& dataPath) {
    engine::Result<size_t> removed = UpdateFiles::RemoveStaleTemporaries(dataPath);
    if (!removed)
        engine::Log::Error("####Extract: " + removed.message());
    else if (*removed > 0)
        engine::Log::Info("####Extract: removed " + std::to_string(*removed) + " temporary files of earlier runs");
}

// How one built-in package came out.
enum class PackageOutcome {
    Unpacked,
    Absent,   // the app package does not hold it
    Damaged,  // it cannot be unpacked: corrupt, or an entry outside the package's own folder
    Failed,   // the device did not take it (no space left, a write that failed)
};

// Unpacks a copied package into the data folder on a worker, while frames go on. A package writes
// its own folder only, so one that fails leaves every other folder as the other packages made it.
engine::Task<PackageOutcome> UnpackCopy(std::string copy, std::string dataPath, std::string folder) {
    StatusJob unpack = [copy, dataPath, folder](const std::atomic<bool>& stop) -> engine::Status {
        ZipExtractor::Options options;
        options.allowedFolders = {folder};
        options.stop = &stop;
        ZipResult result = ZipExtractor::Extract(copy, dataPath, options);
        if (!result) return result.error();
        return {};
    };
    const engine::Status unpacked = co_await RunOnWorker(copy, std::move(unpack));
    if (unpacked) co_return PackageOutcome::Unpacked;
    engine::Log::Error("####ZIP: unzip failed: " + unpacked.message());
    const bool damaged = unpacked.kind() == engine::ErrorKind::Invalid || unpacked.kind() == engine::ErrorKind::Refused;
    co_return damaged ? PackageOutcome::Damaged : PackageOutcome::Failed;
}

// What the packages of one app came to.
struct Extracted {
    // False once a package failed on the device: nothing is marked done then.
    bool complete = true;
    // The folders of the packages that could not be unpacked; the markers leave their files out.
    std::vector<std::string> missing;

    void Add(PackageOutcome outcome, const PackagePart& part) {
        if (outcome == PackageOutcome::Failed) complete = false;
        if (outcome == PackageOutcome::Absent || outcome == PackageOutcome::Damaged) missing.push_back(part.folder);
    }
};

// Copies one built-in package into the data folder, unpacks it there and deletes the copy, with
// the end of a frame between the stages so the screen keeps refreshing. `logUnzip` adds the log
// lines around the unpacking that the main app's extraction writes.
engine::Task<PackageOutcome> ExtractPackage(AppUpdateAndDownloader& updater, PackagePart part, std::string dataPath,
                                            bool logUnzip) {
    const std::string copy = dataPath + "/" + part.package;
    // A job of a pass that was stopped may still be writing or reading this copy.
    auto busy = [copy] { return IsWorkerJobRunning(copy); };
    if (busy()) co_await engine::WaitWhile(busy);
    RemoveCopy(copy);
    const std::string source = BuiltIn(part.package);
    const engine::Status copied = co_await updater.CopyFile(source, copy);
    co_await engine::EndOfFrame();
    if (logUnzip) engine::Log::Warning("####ZIP: start to unzip:" + part.package);
    PackageOutcome outcome = PackageOutcome::Unpacked;
    if (copied) {
        outcome = co_await UnpackCopy(copy, dataPath, part.folder);
    } else if (copied.kind() == engine::ErrorKind::NotFound) {
        outcome = PackageOutcome::Absent;
        if (logUnzip) engine::Log::Error("####ZIP: no package to unzip: " + part.package);
    } else {
        outcome = PackageOutcome::Failed;  // CopyFile logged why
    }
    if (logUnzip) engine::Log::Warning("####ZIP: unzip end:" + part.package);
    if (outcome == PackageOutcome::Damaged)
        engine::Log::Error("####Extract: " + part.package + " cannot be unpacked; the update fetches the files of " +
                           part.folder + "/");
    if (!copied) co_return outcome;
    co_await engine::EndOfFrame();
    RemoveCopy(copy);
    co_await engine::EndOfFrame();
    co_return outcome;
}

// The resVersion the main app's packages were last extracted at, asked only while the local list
// is there. The stored setting says it. Settings that lost it (a damaged file is set aside and
// they start empty) leave it to the data folder: the stamp written with the list, or for a list
// from before the stamp, the list itself, which is only written once an extraction completed.
// A data folder with a list is never taken for a first run, whose extraction would put the
// built-in files back over updated ones.
int ExtractedVersion(const std::string& dataPath) {
    if (std::optional<int> stored = engine::StoredSettings::FindInt("MiniVersion")) return *stored;
    int version = AppConst::resVersion();
    if (engine::Result<std::string> stamp = UpdateFiles::ReadText(dataPath + "/" + kExtractedStamp)) {
        int read = 0;
        const char* end = stamp->data() + stamp->size();
        auto [at, error] = std::from_chars(stamp->data(), end, read);
        if (error == std::errc() && (at == end || *at == '\n')) version = read;
    }
    engine::Log::Warning("####Extract: \"MiniVersion\" is not in the stored settings; the data folder says " +
                         std::to_string(version));
    engine::StoredSettings::SetInt("MiniVersion", version);
    return version;
}

} // namespace

void AppUpdateAndDownloader::InitGame() { StartRoutine(OnExtractResource()); }

engine::Routine AppUpdateAndDownloader::OnExtractResource() {
    const std::string dataPath = DataPath();
    // Every start comes through here first, before any write of the updater.
    RemoveStaleTemporaries(dataPath);
    const std::string listName = ContentLayout::FileListName(MAINAPP);
    const std::string localList = dataPath + "/" + listName;
    if (UpdateFiles::IsFile(localList) && AppConst::resVersion() == ExtractedVersion(dataPath)) {
        ReportComplete(MAINAPP);
        co_return;
    }

    const engine::Result<std::string> list = co_await ReadBuiltIn(listName);
    if (!list) {
        // Without its list the extraction cannot mark anything installed; start-up goes on with
        // what the data folder holds, and the next start tries again.
        engine::Log::Error("####Extract: the built-in \"mainapp.txt\" cannot be read; nothing is extracted");
        ReportComplete(MAINAPP);
        co_return;
    }

    Extracted extracted;
    if (!engine::Application::IsAndroid() && UpdateFiles::IsDirectory(engine::Application::streamingAssetsPath())) {
        std::set<std::string> owned = ExtractionOwnedFiles();
        if (!CopyTree(engine::Application::streamingAssetsPath(), dataPath, true, &owned)) extracted.complete = false;
    }
    for (const auto& part : ContentLayout::Packages(MAINAPP)) {
        const PackageOutcome outcome = co_await ExtractPackage(*this, part, dataPath, true);
        extracted.Add(outcome, part);
    }

    // The list and the version are written only after every package is in place, or could never
    // be; one the device did not take leaves them as they were, so the next start extracts again.
    if (!extracted.complete) {
        engine::Log::Error("####Extract: the built-in files are not all in place; the next start extracts them again");
    } else {
        const std::string kept = ContentLayout::FileListWithout(*list, extracted.missing);
        engine::Status written = UpdateFiles::WriteTextAtomically(localList, kept);
        if (written)
            written = UpdateFiles::WriteTextAtomically(dataPath + "/" + kExtractedStamp,
                                                       std::to_string(AppConst::resVersion()) + "\n");
        if (written) {
            engine::StoredSettings::SetInt("MiniVersion", AppConst::resVersion());
            engine::StoredSettings::Save();
        } else {
            engine::Log::Error("####Extract: " + written.message());
        }
    }

    co_await engine::WaitForSeconds(0.1);
    ReportComplete(MAINAPP);
}

void AppUpdateAndDownloader::InitSubApp() { StartRoutine(OnExtractSubAppResource()); }

engine::Routine AppUpdateAndDownloader::OnExtractSubAppResource() {
    const std::string dataPath = DataPath();
    const std::vector<std::string> names = AppConst::LocalProList();
    const float n = static_cast<float>(names.size());
    engine::Log::Info("####Extract: OnExtractSubAppResource");
    co_await engine::EndOfFrame();

    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& sub = names[i];
        const std::string marker = dataPath + "/" + ContentLayout::FileListName(sub);
        const int32_t wrapVersion = AppConst::wrapVersion();
        if (UpdateFiles::IsFile(marker) && SQLite::Instance().GetValue(kTable, "install_app_" + sub, 0) == wrapVersion)
            continue;
        const std::string listName = ContentLayout::FileListName(sub);
        const engine::Result<std::string> list = co_await ReadBuiltIn(listName);
        if (!list) continue;

        // The sub app is not installed while its files are replaced: an interrupted pass leaves
        // it without its marker, and the next start extracts it again.
        if (auto removed = UpdateFiles::RemoveFile(marker); !removed) {
            // Its files must not be replaced while it still counts as installed.
            engine::Log::Error("####Extract: " + removed.message());
            continue;
        }
        Extracted extracted;
        std::vector<PackagePart> parts = ContentLayout::Packages(sub);
        for (size_t j = 0; j < parts.size(); ++j) {
            engine::Log::Info("start copy sub app");
            if (engine::Application::IsAndroid())
                engine::Log::Info("start copy sub app" + PathUtil::streamingAssetPath() + parts[j].package);
            const PackageOutcome outcome = co_await ExtractPackage(*this, parts[j], dataPath, false);
            extracted.Add(outcome, parts[j]);
            ReportProgress(static_cast<float>(i) / n + static_cast<float>(j + 1) / 3.0f / n);
            // The handler may have cancelled: then not another file is touched, nor the marker.
            const bool stopped = co_await engine::StopRequested();
            if (stopped) co_return;
        }

        if (!extracted.complete) {
            engine::Log::Error("####Extract: " + sub + " is not extracted whole; the next start tries again");
            continue;
        }
        const std::string kept = ContentLayout::FileListWithout(*list, extracted.missing);
        if (auto written = UpdateFiles::WriteTextAtomically(marker, kept); !written) {
            engine::Log::Error("####Extract: " + written.message());
            continue;
        }
        auto known = AppConst::getSubAppName();
        if (std::find(known.begin(), known.end(), sub) != known.end())
            SQLite::Instance().SetValue(kTable, "install_app_" + sub, wrapVersion);
    }

    engine::StoredSettings::SetInt("SubAppMiniVersion", AppConst::resVersion());
    engine::StoredSettings::Save();
    co_await engine::WaitForSeconds(0.1);
    ReportComplete("AllSubApp");
}

engine::Task<engine::Status> AppUpdateAndDownloader::CopyFile(std::string srcFile, std::string desFile) {
    engine::Log::Info("CopyFile:start--> " + srcFile);
    // A folder that cannot be made shows as the failure to write the copy below.
    (void)UpdateFiles::CreateParentFolder(desFile);
    engine::Status copied;
    const std::optional<std::string> local = LocalFile(srcFile);
    if (local) {
        // A plain copy, on a worker: the package never passes through memory whole, and frames go
        // on while a large one is copied.
        copied = co_await CopyOnWorker(*local, desFile, engine::Application::IsAndroid());
    } else {
        // Inside the app package: streamed through the web-request facility straight into the copy.
        copied = co_await StreamCopy(srcFile, desFile);
    }
    if (engine::Application::IsAndroid()) {
        engine::Log::Info("CopyFile: end-->" + srcFile);
        co_await engine::NextFrame();
    }
    if (!copied && copied.kind() != engine::ErrorKind::NotFound) engine::Log::Error("CopyFile: " + copied.message());
    co_await engine::EndOfFrame();
    co_return copied;
}

void AppUpdateAndDownloader::CopyDirectory(const std::string& sourceDirName, const std::string& destDirName,
                                           bool copySubDirs) {
    // Each failure is logged where it happens; the caller has nothing to decide on.
    (void)CopyTree(sourceDirName, destDirName, copySubDirs, nullptr);
}

} // namespace hub
