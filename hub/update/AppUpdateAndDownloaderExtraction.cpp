// First-run extraction: the built-in packages of the main app and of the built-in sub apps are
// copied out of the app package, unpacked into the persistent data folder and deleted, and the
// install markers are written last, so an interrupted extraction is simply run again.

#include "engine/platform/Application.h"
#include "engine/platform/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/assets/PathUtil.h"
#include "hub/core/SQLite.h"
#include "hub/update/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/ContentLayout.h"
#include "hub/update/UpdateFiles.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace hub {
namespace {

constexpr const char* kTable = "mainapp";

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

// Copies the files of one folder (and, with `copySubDirs`, of its subfolders), each through a
// temporary name. Editor side files (".meta") are skipped, and of the ".manifest" files only the
// folder's own manifest is copied. Names in `skip` are left out at the top level only.
void CopyTree(const fs::path& source, const fs::path& dest, bool copySubDirs, const std::set<std::string>* skip) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return;
    fs::create_directories(dest, ec);
    std::string folderName = source.filename().string();
    if (folderName.empty()) folderName = source.parent_path().filename().string();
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
        if (auto copied = UpdateFiles::CopyAtomically(entry.path().string(), (dest / name).string()); !copied)
            engine::Log::Error(copied.message());
    }
    if (!copySubDirs) return;
    for (const auto& folder : subfolders) CopyTree(folder, dest / folder.filename(), true, nullptr);
}

// The top-level built-in files that the extraction itself unpacks or writes as markers. Copying
// them with the rest of the built-in folder would put a marker in place before its content (a
// start after a kill would then take a half extraction for a finished one) and leave copies of
// packages behind.
std::set<std::string> ExtractionOwnedFiles() {
    std::set<std::string> owned;
    std::vector<std::string> apps = AppConst::LocalProList();
    apps.push_back(AppUpdateAndDownloader::MAINAPP);
    for (const auto& app : apps) {
        if (app.empty()) continue;
        owned.insert(ContentLayout::FileListName(app));
        for (const auto& part : ContentLayout::Packages(app)) owned.insert(part.package);
    }
    return owned;
}

// Deletes the copy of a built-in package. One that cannot be deleted is logged; it is replaced
// whole by the next copy, so it is never unpacked half written.
void RemoveCopy(const std::string& copy) {
    if (auto removed = UpdateFiles::RemoveFile(copy); !removed) engine::Log::Error("####Extract: " + removed.message());
}

// Unpacks a copied package into the data folder on this thread; a failure is logged.
engine::Status UnpackCopy(const std::string& copy, const std::string& dataPath) {
    engine::Status unpacked = ContentClient::Unpack(copy, dataPath);
    if (!unpacked) engine::Log::Error("####ZIP: unzip failed: " + unpacked.message());
    return unpacked;
}

// The main app's form: a package that is missing is logged and counts as done (nothing to
// unpack).
engine::Status UnpackBuiltIn(const std::string& package, const std::string& dataPath) {
    if (!UpdateFiles::IsFile(package)) {
        engine::Log::Error("####ZIP: no package to unzip: " + package);
        return {};
    }
    return UnpackCopy(package, dataPath);
}

} // namespace

void AppUpdateAndDownloader::InitGame() { StartRoutine(OnExtractResource()); }

engine::Routine AppUpdateAndDownloader::OnExtractResource() {
    const std::string dataPath = DataPath();
    const std::string localList = dataPath + "/" + ContentLayout::FileListName(MAINAPP);
    if (UpdateFiles::IsFile(localList) && AppConst::resVersion() == engine::StoredSettings::GetInt("MiniVersion", 0)) {
        ReportComplete(MAINAPP);
        co_return;
    }

    const std::string listName = ContentLayout::FileListName(MAINAPP);
    const engine::Result<std::string> list = co_await ReadBuiltIn(listName);
    if (!list) {
        // Without its list the extraction cannot mark anything installed; start-up goes on with
        // what the data folder holds, and the next start tries again.
        engine::Log::Error("####Extract: the built-in \"mainapp.txt\" cannot be read; nothing is extracted");
        ReportComplete(MAINAPP);
        co_return;
    }

    if (!engine::Application::IsAndroid() && UpdateFiles::IsDirectory(engine::Application::streamingAssetsPath())) {
        std::set<std::string> owned = ExtractionOwnedFiles();
        CopyTree(engine::Application::streamingAssetsPath(), dataPath, true, &owned);
    }

    bool unpacked = true;
    for (const auto& part : ContentLayout::Packages(MAINAPP)) {
        const std::string copy = dataPath + "/" + part.package;
        const std::string source = BuiltIn(part.package);
        RemoveCopy(copy);
        co_await CopyFile(source, copy);
        co_await engine::EndOfFrame();
        engine::Log::Warning("####ZIP: start to unzip:" + part.package);
        if (!UnpackBuiltIn(copy, dataPath)) unpacked = false;
        engine::Log::Warning("####ZIP: unzip end:" + part.package);
        co_await engine::EndOfFrame();
        RemoveCopy(copy);
        co_await engine::EndOfFrame();
    }

    // The list and the version are written only after every package is in place; a package that
    // failed to unpack leaves them as they were, so the next start extracts again.
    if (unpacked) {
        if (auto written = UpdateFiles::WriteTextAtomically(localList, *list)) {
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
        bool unpacked = true;
        std::vector<PackagePart> parts = ContentLayout::Packages(sub);
        for (size_t j = 0; j < parts.size(); ++j) {
            const std::string& package = parts[j].package;
            const std::string copy = dataPath + "/" + package;
            engine::Log::Info("start copy sub app");
            RemoveCopy(copy);
            if (engine::Application::IsAndroid()) engine::Log::Info("start copy sub app" + PathUtil::streamingAssetPath() + package);
            const std::string source = BuiltIn(package);
            co_await CopyFile(source, copy);
            co_await engine::EndOfFrame();
            if (UpdateFiles::IsFile(copy)) {
                if (!UnpackCopy(copy, dataPath)) unpacked = false;
                co_await engine::EndOfFrame();
                RemoveCopy(copy);
                co_await engine::EndOfFrame();
            }
            ReportProgress(static_cast<float>(i) / n + static_cast<float>(j + 1) / 3.0f / n);
            // The handler may have cancelled: then not another file is touched, nor the marker.
            const bool stopped = co_await engine::StopRequested();
            if (stopped) co_return;
        }

        if (!unpacked) continue;
        if (auto written = UpdateFiles::WriteTextAtomically(marker, *list); !written) {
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

engine::Routine AppUpdateAndDownloader::CopyFile(std::string srcFile, std::string desFile) {
    engine::Log::Info("CopyFile:start--> " + srcFile);
    // A folder that cannot be made shows as the failure to write the copy below.
    (void)UpdateFiles::CreateParentFolder(desFile);
    if (engine::Application::IsAndroid()) {
        auto request = engine::WebRequest::Get(srcFile);
        co_await request->SendWebRequest();
        auto* body = request->GetDownloadHandler<engine::DownloadHandlerBuffer>();
        if (request->result() == engine::WebRequest::Result::Success && body && !body->data().empty()) {
            const auto& bytes = body->data();
            if (auto written = UpdateFiles::WriteBytesAtomically(desFile, bytes.data(), bytes.size()); !written)
                engine::Log::Error("CopyFile: " + written.message());
        }
        request->Dispose();
        engine::Log::Info("CopyFile: end-->" + srcFile);
        co_await engine::NextFrame();
    } else if (UpdateFiles::IsFile(srcFile)) {
        if (auto copied = UpdateFiles::CopyAtomically(srcFile, desFile); !copied)
            engine::Log::Error("CopyFile: " + copied.message());
    }
    co_await engine::EndOfFrame();
}

void AppUpdateAndDownloader::CopyDirectory(const std::string& sourceDirName, const std::string& destDirName,
                                           bool copySubDirs) {
    CopyTree(sourceDirName, destDirName, copySubDirs, nullptr);
}

} // namespace hub
