#pragma once

#include "engine/base/Result.h"
#include "engine/routine/Routine.h"
#include "hub/trust/ContentStatement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {
class WebRequest;
}

namespace hub {

class SingleStreamingWebRequest;
class ListRule;
struct PackageDescription;
struct SubAppInstall;

// One content server: its base URL (ending with "/"), the text that stands for each "/" in the
// path part of its request URLs ("/" for ordinary servers) and a query appended to every request
// (may be empty).
struct ConfigUrls {
    std::string url;
    std::string slash = "/";
    std::string suffix;
    bool operator==(const ConfigUrls&) const = default;
};

// One entry of a background pre-cache list: a sub app and its version folder.
struct SubAppConfig {
    std::string ProjectName;
    int32_t Version = 0;
    bool operator==(const SubAppConfig&) const = default;
};

// Which packages of a sub app the pre-cache fetches (a set of flags).
enum DownloadFileEnum : int32_t { BytesFile = 1, ABFile = 2, RawFile = 4 };

// What an unpack of a package may write, and what must happen right before it writes.
struct UnpackRules {
    // Top-level folders of the target that the entries may lie in; empty: anywhere inside it.
    std::vector<std::string> allowedFolders;
    // Runs on the unpacking thread once the package has passed every check that needs no write,
    // and before its first folder or file is made; a failure refuses the package. It must touch
    // no engine object.
    std::function<engine::Status()> beforeFirstWrite;

    // For a package of `app`: its entries only in the app's own folders, and `marker` (the file
    // whose presence says the app is in place) removed right before the first write, so that a
    // package refused whole leaves an installed app installed.
    static UnpackRules ForApp(const std::string& app, const std::string& marker);
};

// The server lists: `urls` for release builds, `test_urls` for debug builds.
struct RemoteConfig {
    std::vector<ConfigUrls> urls;
    std::vector<ConfigUrls> test_urls;
    bool operator==(const RemoteConfig&) const = default;
};

// The part the foreground updater and the background pre-cache share: the servers in force and
// the one chosen, the URL rules of the content-server layout, server selection, and the package
// and file download steps. Each of the two owns one (as a base) with its own fields, so a
// pre-cache and a foreground operation never share state. Main thread only.
//
// The step operations here run nested in the owner's operations and hand their outcome back at
// the `co_await` (a Status or a Result). An owner cancels by stopping its operations, which ends
// these with them; the requests in flight are released by DisposeRequests.
class ContentClient {
public:
    // What tells the two owners apart.
    struct Traits {
        // The file whose presence on a server marks it usable, after the app's name.
        const char* probeFile;
        // Whether the request fields are cleared once their request has been released.
        bool forgetReleasedRequests;
    };

    RemoteConfig _currRemote;
    ConfigUrls _currUrls;
    std::string _currentSonApp;
    int32_t _currentVersion = 1;

    // "android/production/21/": platform, build kind and version folder.
    std::string GetResRootPath(int32_t version);
    // Rewrites the path and query part of a request URL for the chosen server: every "//"
    // becomes "/", then every "/" becomes the server's `slash` (unless that is "/" or empty).
    std::string EncodeURL(const std::string& url) const;

    // Request URLs on the chosen server, in the version folder of `_currentVersion`.
    // The file list, with the 14-digit time stamp that defeats caches.
    std::string FileListUrl(const std::string& app);
    // The app's signed statement beside its list ("<app>.txt.sig"), likewise.
    std::string StatementUrl(const std::string& app);
    // One listed file, whose cache-defeating query is its digest.
    std::string ListedFileUrl(const std::string& path, const std::string& md5);
    // A package (or any file) by its path in the version folder, with the server's query.
    std::string PackageUrl(const std::string& fileName);
    // The package description beside a package URL: its query dropped, ".txt" added.
    std::string DescriptionUrl(const std::string& packageUrl) const;

    // Local time as "yyyy" year, "mm" minute, "dd" day, "hh" hour (12-hour clock), "mm" minute,
    // "ss" second: 14 digits that change every second.
    static std::string TimeStamp(int64_t epochMs);
    static std::string TimeStamp();
    // The app name as analytics reports it: every "level", then every "Level", made "room".
    static std::string SubAppId(const std::string& name);
    // The persistent data folder, without a trailing "/".
    static std::string DataPath();
    // What `app`'s file lists may name, from the data folder as it is now: the rule of the
    // resource update, the install and the pre-cache alike.
    static ListRule ListRuleFor(const std::string& app);
    static std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

    // Offset and span of a package step's progress for step `step` of `total`. The pre-cache
    // knows one more row than the foreground: a single package spans the whole bar.
    static std::pair<float, float> StepSpan(int step, int total, bool singlePackageRow);

    // Whether a package is being unpacked by a worker right now (by either owner). A download or
    // a second unpack of the same file waits for it, so a worker never reads a file that is being
    // rewritten.
    static bool IsBeingUnpacked(const std::string& path);
    // Unpacks a package into a folder on the calling thread: a worker's, or the main thread's,
    // whose frame then waits for it.
    static engine::Status Unpack(const std::string& package, const std::string& folder,
                                 const UnpackRules& rules = {});

    // Whether a streaming file download is held, to be disposed by a cancel.
    bool HasFileDownload() const { return _customReq != nullptr; }

protected:
    explicit ContentClient(Traits traits) : traits_(traits) {}
    virtual ~ContentClient() = default;
    ContentClient(const ContentClient&) = delete;
    ContentClient& operator=(const ContentClient&) = delete;

    // The step operations, nested in the owners' operations.
    //
    // Chooses `_currUrls` for `app` in version folder `version`; an error when no server
    // answered, which the caller reports.
    engine::Task<engine::Status> SelectServer(std::string app, int32_t version);
    // The package description beside `zipUrl`, a digest and a size that read as such; an error
    // (ErrorKind::Invalid, logged) when the server gives none or one that does not read, as the
    // package then cannot be checked.
    engine::Task<engine::Result<PackageDescription>> CheckZipFileMeta(std::string zipUrl);
    // Unpacks `localfile` into `dataPath` on a worker thread under `rules`. A package that fails
    // to unpack is logged and deleted.
    engine::Task<engine::Status> UnZip(std::string localfile, std::string dataPath, UnpackRules rules = {});
    // Fetches the file list of `app` and writes it to `marker`, the file whose presence says the
    // sub app is in place. A list that names what is not the app's to write (ListRule) is refused
    // with one line and no marker is written (ErrorKind::Refused). A write error is logged after
    // `logPrefix`; the caller reports the failure.
    engine::Task<engine::Status> WriteFileList(std::string app, std::string marker, std::string logPrefix);
    // Installs one sub app as `how` says (SubAppInstall.cpp): its packages, then its file list;
    // every failure is reported through `how`.
    engine::Task<> InstallSubApp(SubAppInstall how);
    // One file download from the version folder, see the implementation for its steps. A package
    // that does not match its description fails with ErrorKind::Invalid, a transfer that failed
    // with ErrorKind::Network, a folder or rename that failed with ErrorKind::Io.
    engine::Task<engine::Status> DownLoad(std::string fileUrl, std::string localUrl,
                                          std::function<void(float)> loadProgress, bool isZip, bool autoMoveFile);
    // A text file by a plain GET, kept in `_request` while it runs; no answer, a status other
    // than 200, or no byte for the transfer stall limit is an error, and so is a body that runs
    // past `maxBytes` (when 0 or more: the transfer stops there).
    engine::Task<engine::Result<std::string>> FetchText(std::string url, int64_t maxBytes = -1);

    // When the app sets a key: fetches "<app>.txt.sig" from the chosen server's version folder
    // of `_currentVersion` and accepts it (ContentTrust::Accept), which makes it the statement in
    // force (`_statement`) for what this operation fetches next: the list, the descriptions, the
    // packages and the files must then be what it names. A statement that is missing or refused
    // is an error, logged in one line naming the file and the reason; nothing has been written
    // then. Without a key, `_statement` is cleared and the one warning of the start is logged.
    engine::Task<engine::Status> FetchStatement(std::string app);
    // The signed item `name` of the statement in force, from its `files` (a listed path) or its
    // `packages`; an error (logged) when the statement does not name it.
    engine::Result<SignedItem> SignedItemFor(const std::string& name, bool package) const;
    // Writes the statement accepted last beside the app's local list, before the list itself, so
    // a kill never leaves a list with an older statement than the one that named it. Nothing
    // without a statement in force.
    engine::Status StoreStatement(const std::string& app) const;

    // The statement in force for the operation running, and its text as fetched.
    std::optional<ContentStatement> _statement;
    std::string _statementText;

    // Logs the chosen server ("Download From:" + its base URL).
    virtual void ReportServerChosen();

    // Releases the current requests: the streaming download is disposed, the plain request is
    // aborted and disposed. Both fields are cleared.
    void DisposeRequests();

    // Reads the remote server list "main_app_urls" into `_currRemote` (unless the build keeps its
    // built-in list, or the host fixed the servers): a value that does not parse logs four lines
    // and changes nothing, and so does a value whose servers all failed their probes earlier in
    // this process. True when the remote list is in force.
    bool ReadRemoteServerList();

    // The built-in servers: they become the lists in force and the chosen server, and they are
    // what server selection falls back on when a remote list fails every probe.
    void SetBuiltInServers(const std::vector<ConfigUrls>& servers);

private:
    void ForgetReleased();

    // Walks `servers` probing each up to three times; the server that answered, if one did.
    engine::Task<std::optional<ConfigUrls>> Probe(std::vector<ConfigUrls> servers, std::string root, std::string app);

    Traits traits_;
    std::vector<ConfigUrls> builtIn_;
    // The remote value whose servers all failed their probes: it is not taken again in this
    // process, so a dead or hostile list costs one round of probes, not one per operation.
    std::string failedRemoteValue_;
    // The remote value last taken into `_currRemote`.
    std::string remoteValue_;
    // Reused to build the version folder.
    std::string WebURL;
    // The requests in flight, kept so that a cancel can abort them.
    std::shared_ptr<engine::WebRequest> _request;
    std::shared_ptr<SingleStreamingWebRequest> _customReq;
};

// Parses the JSON form of the server lists. A JSON null parses but gives no record (nullopt),
// which leaves the lists in force.
engine::Result<std::optional<RemoteConfig>> ParseRemoteConfig(const std::string& text);

} // namespace hub
