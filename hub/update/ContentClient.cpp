#include "hub/update/ContentClient.h"
#include "hub/base/KnownDigests.h"
#include "hub/update/WorkerJobs.h"

#include "engine/core/Engine.h"
#include "engine/core/EngineSystem.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "engine/web/WebRequest.h"
#include "hub/core/Loom.h"
#include "hub/core/OperatorSettings.h"
#include "hub/net/SingleStreamingWebRequest.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "hub/trust/ContentTrust.h"
#include "hub/trust/Envelope.h"
#include "hub/base/AppConst.h"
#include "hub/base/ContentLayout.h"
#include "hub/base/FileDigests.h"
#include "hub/base/UpdateFiles.h"
#include "hub/update/ZipExtractor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace hub {
namespace {

// Limits one probe as a whole, on top of the stall limit that PlainGet sets. With three attempts
// and a pause after each, a silent server costs at most about 3 * (5 + 1) = 18 seconds before the
// next one is tried.
constexpr double kProbeTimeoutSeconds = 5.0;
constexpr int kProbeAttempts = 3;
constexpr double kProbePauseSeconds = 1.0;

// Every request of the updaters gives up when no byte arrives for the operator's stall limit, so
// a server that holds a connection open cannot hold an update or an install with it.
std::shared_ptr<engine::WebRequest> PlainGet(const std::string& url) {
    auto request = engine::WebRequest::Get(url);
    // In HTTP an empty value asks for the body without any content coding.
    request->SetRequestHeader("Accept-Encoding", "");
    request->SetStallTimeout(OperatorSettings::Get().downloadStallSeconds);
    return request;
}

// A body kept in memory up to a limit: one that runs past it stops its transfer at once, so a
// server cannot feed an endless answer into memory.
class BoundedText final : public engine::DownloadHandlerScript {
public:
    explicit BoundedText(int64_t limit) : engine::DownloadHandlerScript(65536), limit_(limit) {}
    const std::string& text() const { return text_; }
    bool overran() const { return overran_; }

protected:
    bool ReceiveData(const uint8_t* data, size_t length) override {
        if (static_cast<int64_t>(length) > limit_ - static_cast<int64_t>(text_.size())) {
            overran_ = true;
            return false;
        }
        text_.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    void ReceiveContentLength(uint64_t contentLength) override {
        if (contentLength > static_cast<uint64_t>(limit_)) overran_ = true;
    }

private:
    int64_t limit_;
    std::string text_;
    bool overran_ = false;
};

// The body of a GET that has ended, or why there is none.
engine::Result<std::string> BodyOf(const engine::WebRequest& request) {
    if (const auto* bounded = request.GetDownloadHandler<BoundedText>(); bounded && bounded->overran())
        return engine::Fail(request.url() + ": the answer runs past its signed size", engine::ErrorKind::Refused);
    if (request.result() == engine::WebRequest::Result::ConnectionError)
        return engine::Fail(request.url() + ": no answer: " + request.error(), engine::ErrorKind::Network);
    if (request.responseCode() != 200)
        return engine::Fail(request.url() + ": status " + std::to_string(request.responseCode()),
                            engine::ErrorKind::Protocol);
    if (const auto* bounded = request.GetDownloadHandler<BoundedText>()) return bounded->text();
    return request.GetDownloadHandler<engine::DownloadHandlerBuffer>()->text();
}

engine::Result<ConfigUrls> ReadServer(const nlohmann::json& entry) {
    ConfigUrls out;
    out.slash.clear();
    // A missing entry is kept as an empty one, which server selection skips.
    if (entry.is_null()) return out;
    if (!entry.is_object()) return engine::Fail("a server entry is not a JSON object", engine::ErrorKind::Invalid);
    for (auto [name, field] : {std::pair{"url", &out.url}, std::pair{"slash", &out.slash}, std::pair{"suffix", &out.suffix}}) {
        auto it = entry.find(name);
        if (it == entry.end() || it->is_null()) continue;
        if (!it->is_string())
            return engine::Fail(std::string("the server member \"") + name + "\" is not a string",
                                engine::ErrorKind::Invalid);
        *field = it->get<std::string>();
    }
    // A remote value may move the updaters to another web server, never onto the device's own
    // files: such an entry is kept as an empty one, which server selection skips.
    if (!out.url.empty())
        if (engine::Status reachable = engine::WebRequest::CheckUrl(out.url, engine::WebRequest::Reach::NetworkOnly);
            !reachable) {
            engine::Log::Warning("RemoteConfig: a server of \"main_app_urls\" is left out: " + reachable.message());
            out = ConfigUrls{};
            out.slash.clear();
        }
    return out;
}

engine::Result<std::vector<ConfigUrls>> ReadServerList(const nlohmann::json& object, const char* name) {
    std::vector<ConfigUrls> out;
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return out;
    if (!it->is_array())
        return engine::Fail(std::string("\"") + name + "\" is not a JSON array", engine::ErrorKind::Invalid);
    for (const auto& entry : *it) {
        HUBKIT_TRY_ASSIGN(auto server, ReadServer(entry));
        out.push_back(std::move(server));
    }
    return out;
}

} // namespace

engine::Result<std::optional<RemoteConfig>> ParseRemoteConfig(const std::string& text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return engine::Fail(e.what(), engine::ErrorKind::Invalid);
    }
    if (json.is_null()) return std::optional<RemoteConfig>();
    if (!json.is_object()) return engine::Fail("the value is not a JSON object", engine::ErrorKind::Invalid);
    HUBKIT_TRY_ASSIGN(auto urls, ReadServerList(json, "urls"));
    HUBKIT_TRY_ASSIGN(auto testUrls, ReadServerList(json, "test_urls"));
    return std::optional<RemoteConfig>(RemoteConfig{std::move(urls), std::move(testUrls)});
}

// Makes one pass from left to right and does not look again at text it has inserted. Replacing
// "//" by "/" in "a///b" therefore gives "a//b", not "a/b".
std::string ContentClient::ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty pattern matches at every position without moving start forward, so the loop below
    // would never end.
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// Rebuilds the shared WebURL on each call, so that member holds the folder of the version asked
// for last. Callers that need the value across a wait should keep their own copy, as SelectServer
// does.
std::string ContentClient::GetResRootPath(int32_t version) {
    WebURL.clear();
    WebURL += ContentLayout::VersionFolder(ContentLayout::PlatformFor(engine::Application::platform()),
                                           ContentLayout::KindFor(AppConst::DebugMode()), version);
    return WebURL;
}

// Collapses doubled slashes before putting in the server's own separator. With slash "%2F",
// "a//b/c" becomes "a/b/c" and then "a%2Fb%2Fc". Pass only the part after the server address: the
// "//" of a scheme would be collapsed too.
std::string ContentClient::EncodeURL(const std::string& url) const {
    std::string out = ReplaceAll(url, "//", "/");
    if (_currUrls.slash != "/" && !_currUrls.slash.empty()) out = ReplaceAll(out, "/", _currUrls.slash);
    return out;
}

// The query goes through EncodeURL together with the path, so slashes inside the suffix are
// rewritten as well; PackageUrl adds its suffix after encoding. The ran value comes from the
// clock, not from the content.
std::string ContentClient::FileListUrl(const std::string& app) {
    std::string query = ContentLayout::FileListName(app) + "?";
    if (!_currUrls.suffix.empty()) query += _currUrls.suffix + "&";
    query += "ran=" + TimeStamp();
    return _currUrls.url + EncodeURL(GetResRootPath(_currentVersion) + query);
}

std::string ContentClient::StatementUrl(const std::string& app) {
    std::string query = ContentStatement::FileName(app) + "?";
    if (!_currUrls.suffix.empty()) query += _currUrls.suffix + "&";
    query += "ran=" + TimeStamp();
    return _currUrls.url + EncodeURL(GetResRootPath(_currentVersion) + query);
}

// Here ran is the file's digest, so the address stays the same while the content does and changes
// when the content changes.
std::string ContentClient::ListedFileUrl(const std::string& path, const std::string& md5) {
    std::string query = path + "?";
    if (!_currUrls.suffix.empty()) query += _currUrls.suffix + "&";
    query += "ran=" + md5;
    return _currUrls.url + EncodeURL(GetResRootPath(_currentVersion) + query);
}

std::string ContentClient::PackageUrl(const std::string& fileName) {
    std::string url = _currUrls.url + EncodeURL(GetResRootPath(_currentVersion) + fileName);
    if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
    return url;
}

// Accepts an address with or without a query: the query is cut off, ".txt" is added to the path,
// and the suffix is put back. With suffix "k=1", "p.zip?k=1" becomes "p.zip.txt?k=1".
std::string ContentClient::DescriptionUrl(const std::string& packageUrl) const {
    std::string url = packageUrl.substr(0, packageUrl.find('?')) + ".txt";
    if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
    return url;
}

std::string ContentClient::TimeStamp(int64_t epochMs) {
    std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_min, local.tm_mday,
                  hour12, local.tm_min, local.tm_sec);
    return text;
}

std::string ContentClient::TimeStamp() { return TimeStamp(engine::WallClock::NowMs()); }

// Both spellings give a lower-case "room": "level3" and "Level3" each become "room3". The result
// is an identifier for reports and does not name a folder or file.
std::string ContentClient::SubAppId(const std::string& name) {
    return ReplaceAll(ReplaceAll(name, "level", "room"), "Level", "room");
}

std::string ContentClient::DataPath() { return engine::Application::persistentDataPath(); }

ListRule ContentClient::ListRuleFor(const std::string& app) {
    return ListRule::ForApp(app, UpdateFiles::Names(DataPath()));
}

// Returns the offset and width of a step's share of the progress bar; a caller reports offset +
// width * p. Step 2 of 3 at p = 0.5 gives 0.1 + 0.4 * 0.5 = 0.3, and step 2 of 2 gives 0.7. An
// unknown step gets zero for both.
std::pair<float, float> ContentClient::StepSpan(int step, int total, bool singlePackageRow) {
    if (total == 3) {
        if (step == 1) return {0.0f, 0.1f};
        if (step == 2) return {0.1f, 0.4f};
        if (step == 3) return {0.5f, 0.4f};
        return {0.0f, 0.0f};
    }
    if (total == 1 && singlePackageRow) return step == 1 ? std::pair{0.0f, 1.0f} : std::pair{0.0f, 0.0f};
    if (step == 1) return {0.0f, 0.4f};
    if (step == 2 || step == 3) return {0.5f, 0.4f};
    return {0.0f, 0.0f};
}

// Works because UnZip starts its worker job under the package path; the path given here must be
// spelled the same way.
bool ContentClient::IsBeingUnpacked(const std::string& path) { return IsWorkerJobRunning(path); }

void ContentClient::ReportServerChosen() { engine::Log::Info("Download From:" + _currUrls.url); }

// Called after a finished request has been disposed. Without the trait the members keep pointing
// at that request until another takes its place or DisposeRequests clears them.
void ContentClient::ForgetReleased() {
    if (!traits_.forgetReleasedRequests) return;
    _request.reset();
    _customReq.reset();
}

// Each member is emptied before its request is ended, so code that runs during the disposal and
// comes back here finds nothing to dispose twice.
void ContentClient::DisposeRequests() {
    if (auto download = std::exchange(_customReq, nullptr)) download->Dispose();
    if (auto request = std::exchange(_request, nullptr)) {
        request->Abort();
        request->Dispose();
    }
}

bool ContentClient::ReadRemoteServerList() {
    if (AppConst::config().testLocalUrl || OperatorSettings::Get().contentServersFixed) return false;
    std::string value = RemoteConfigValues::Get("main_app_urls");
    if (value.empty() || value == failedRemoteValue_) return false;
    auto parsed = ParseRemoteConfig(value);
    if (!parsed) {
        engine::Log::Error("============RemoteConfig Error==============");
        engine::Log::Error(value);
        engine::Log::Error(parsed.message());
        engine::Log::Error("============RemoteConfig Error==============");
        return false;
    }
    if (!*parsed) return false;
    _currRemote = std::move(**parsed);
    remoteValue_ = std::move(value);
    return true;
}

void ContentClient::SetBuiltInServers(const std::vector<ConfigUrls>& servers) {
    builtIn_ = servers;
    _currRemote = RemoteConfig{servers, servers};
    _currUrls = servers.empty() ? ConfigUrls{} : servers.front();
}

UnpackRules UnpackRules::ForApp(const std::string& app, const std::string& marker) {
    UnpackRules rules;
    rules.allowedFolders = ContentLayout::AppFolders(app);
    rules.beforeFirstWrite = [marker] { return UpdateFiles::RemoveFile(marker); };
    return rules;
}

engine::Status ContentClient::Unpack(const std::string& package, const std::string& folder, const UnpackRules& rules) {
    ZipExtractor::Options options;
    options.allowedFolders = rules.allowedFolders;
    options.beforeFirstWrite = rules.beforeFirstWrite;
    ZipResult result = ZipExtractor::Extract(package, folder, options);
    if (!result.ok()) return engine::Fail(result.message(), engine::ErrorKind::Invalid);
    return {};
}

engine::Task<engine::Result<std::string>> ContentClient::FetchText(std::string url, int64_t maxBytes) {
    auto request = PlainGet(url);
    if (maxBytes >= 0) request->SetDownloadHandler(std::make_unique<BoundedText>(maxBytes));
    _request = request;
    co_await request->SendWebRequest();
    engine::Result<std::string> text = BodyOf(*request);
    request->Dispose();
    ForgetReleased();
    co_return text;
}

engine::Task<engine::Status> ContentClient::FetchStatement(std::string app) {
    _statement.reset();
    _statementText.clear();
    if (!ContentTrust::Required()) {
        ContentTrust::WarnUnverified();
        co_return engine::Status::Ok();
    }
    const std::string url = StatementUrl(app);
    engine::Result<std::string> text = co_await FetchText(url, static_cast<int64_t>(Envelope::kMaxBytes));
    engine::Result<ContentStatement> accepted =
        text ? ContentTrust::Accept(*text, ContentTrust::RoleFor(app, _currentVersion))
             : engine::Result<ContentStatement>(text.error());
    if (!accepted) {
        engine::Log::Error("trust: refused " + url.substr(0, url.find('?')) + ": " + accepted.message());
        co_return engine::Fail(ContentStatement::FileName(app) + " is refused: " + accepted.message(),
                               engine::ErrorKind::Refused);
    }
    engine::Log::Info("trust: accepted " + ContentStatement::FileName(app) + ": content version " +
                      std::to_string(accepted->contentVersion) + ", expires " +
                      ContentStatement::TimeText(accepted->expiresMs));
    _statement = std::move(*accepted);
    _statementText = std::move(*text);
    co_return engine::Status::Ok();
}

engine::Result<SignedItem> ContentClient::SignedItemFor(const std::string& name, bool package) const {
    if (!package)
        if (auto it = _statement->files.find(name); it != _statement->files.end()) return it->second;
    if (auto it = _statement->packages.find(name); it != _statement->packages.end()) return it->second;
    engine::Log::Error("trust: refused " + name + ": the signed statement of " + _statement->app + " does not name it");
    return engine::Fail(name + " is not named by the signed statement", engine::ErrorKind::Refused);
}

engine::Status ContentClient::StoreStatement(const std::string& app) const {
    if (!_statement) return {};
    return UpdateFiles::WriteTextAtomically(DataPath() + "/" + ContentStatement::FileName(app), _statementText);
}

engine::Task<engine::Status> ContentClient::SelectServer(std::string app, int32_t version) {
    std::string root = GetResRootPath(version);
    const bool remote = ReadRemoteServerList();
    const auto pick = [](const RemoteConfig& lists) { return AppConst::DebugMode() ? lists.test_urls : lists.urls; };
    // A copy: the list in force may be replaced by a later parse while this walk waits.
    std::optional<ConfigUrls> found = co_await Probe(pick(_currRemote), root, app);
    // A remote list can name a server that is dead, or one that is not the app's: it must not
    // stop every update for good. Its servers failed, so the built-in ones are tried at once,
    // and the value is not taken again in this process.
    const std::vector<ConfigUrls> builtIn = pick(RemoteConfig{builtIn_, builtIn_});
    const bool redirected = remote && !builtIn.empty() && builtIn != pick(_currRemote);
    // With a key set, remote configuration may move the hub only to a server whose content is
    // signed for this app: one that answers the probe but not with such a statement is as good
    // as dead.
    if (found && redirected && ContentTrust::Required()) {
        _currUrls = *found;
        const int32_t current = _currentVersion;
        _currentVersion = version;
        const engine::Status trusted = co_await FetchStatement(app);
        _currentVersion = current;
        if (!trusted) {
            engine::Log::Warning("CheckURL: " + found->url + " of the remote list \"main_app_urls\" serves no content "
                                 "signed for " + app + "; the app's own servers are tried");
            found.reset();
        }
    }
    if (!found && redirected) {
        engine::Log::Warning("CheckURL: no server of the remote list \"main_app_urls\" answered; the app's own servers are tried");
        failedRemoteValue_ = remoteValue_;
        _currRemote = RemoteConfig{builtIn_, builtIn_};
        found = co_await Probe(builtIn, root, app);
    }
    if (!found) co_return engine::Fail("no content server answered for " + app, engine::ErrorKind::Network);
    _currUrls = *found;
    ReportServerChosen();
    co_return engine::Status::Ok();
}

engine::Task<std::optional<ConfigUrls>> ContentClient::Probe(std::vector<ConfigUrls> servers, std::string root,
                                                            std::string app) {
    for (const ConfigUrls& server : servers) {
        if (server.url.empty()) continue;
        std::string encodedRoot = ReplaceAll(root, "//", "/");
        if (!server.slash.empty()) encodedRoot = ReplaceAll(encodedRoot, "/", server.slash);
        for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
            std::string url = server.url + encodedRoot + app + traits_.probeFile;
            if (!server.suffix.empty()) url += "?" + server.suffix;
            engine::Log::Info("CheckURL:" + url);

            auto request = PlainGet(url);
            request->SetTimeout(kProbeTimeoutSeconds);
            _request = request;
            co_await request->SendWebRequest();
            long status = request->responseCode();
            // What the server said (or why there was no answer), for the operator.
            if (status != 200) engine::Log::Warning("CheckURL:" + BodyOf(*request).message());
            request->Dispose();
            ForgetReleased();

            if (status == 200) co_return server;
            co_await engine::WaitForSeconds(kProbePauseSeconds);
        }
    }
    co_return std::nullopt;
}

engine::Task<engine::Result<PackageDescription>> ContentClient::CheckZipFileMeta(std::string zipUrl) {
    std::string url = zipUrl + ".txt";
    if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
    // With a statement in force, the description must be the one it names, byte for byte.
    std::optional<SignedItem> signedDescription;
    if (_statement) {
        const std::string name = ContentLayout::DescriptionName(zipUrl.substr(zipUrl.rfind('/') + 1));
        auto it = _statement->descriptions.find(name);
        if (it == _statement->descriptions.end()) {
            engine::Log::Error("trust: refused " + name + ": the signed statement of " + _statement->app +
                               " does not name it");
            co_return engine::Fail(name + " is not named by the signed statement", engine::ErrorKind::Refused);
        }
        signedDescription = it->second;
    }
    engine::Result<std::string> text = co_await FetchText(url, signedDescription ? signedDescription->size : -1);
    if (text && signedDescription) {
        if (engine::Status matches = CheckSigned(url, *text, *signedDescription); !matches) {
            engine::Log::Error("trust: refused " + matches.message());
            co_return matches.error();
        }
    }
    if (!text) {
        engine::Log::Error("Download... no package description: " + text.message());
        co_return engine::Fail(url + ": no package description: " + text.message(), engine::ErrorKind::Invalid);
    }
    std::optional<PackageDescription> description = ContentLayout::ParsePackageDescription(*text);
    if (!description) {
        // Shown as sent, but short: a server error page can be long.
        engine::Log::Error("Download... the package description " + url + " is not a digest and a size: \"" +
                           text->substr(0, 80) + "\"");
        co_return engine::Fail(url + " is not a package description", engine::ErrorKind::Invalid);
    }
    co_return *description;
}

engine::Task<engine::Status> ContentClient::UnZip(std::string localfile, std::string dataPath, UnpackRules rules) {
    // Two unpacks of one package never overlap.
    std::string waitFor = localfile;
    // Tests for a job under the same key that RunOnWorker receives below.
    auto busy = [waitFor] { return IsWorkerJobRunning(waitFor); };
    co_await engine::WaitWhile(busy);
    // The job owns copies of the paths and rules and does not touch this object, which belongs to
    // the waiting side. It ignores the stop argument, so an extraction that has begun runs to its
    // end.
    StatusJob unpack = [localfile, dataPath, rules = std::move(rules)](const WorkerStop&) {
        engine::Status status = Unpack(localfile, dataPath, rules);
        // The install fails either way; a package that could not be deleted is fetched again.
        if (!status) (void)UpdateFiles::RemoveFile(localfile);
        return status;
    };
    const engine::Status status = co_await RunOnWorker(localfile, std::move(unpack));
    if (!status) engine::Log::Error("unzip failed: " + localfile + ": " + status.message());
    co_return status;
}

engine::Task<engine::Status> ContentClient::WriteFileList(std::string app, std::string marker, std::string logPrefix) {
    const std::string listUrl = FileListUrl(app);
    engine::Log::Info("Download..." + listUrl);
    HUBKIT_CO_TRY_ASSIGN(auto list, co_await FetchText(listUrl, _statement ? _statement->list.size : -1));
    if (_statement) {
        if (engine::Status matches = CheckSigned(ContentLayout::FileListName(app), list, _statement->list); !matches) {
            engine::Log::Error("trust: refused " + matches.message());
            co_return matches;
        }
    }
    // The marker is the list the next update compares with; a hostile one is not kept, and the
    // app does not count as installed.
    if (auto read = ContentLayout::ReadFileList(list, ListRuleFor(app));
        !read && read.kind() == engine::ErrorKind::Refused) {
        engine::Log::Error(logPrefix + "refused file list " + listUrl + ": " + read.message());
        co_return read.error();
    }
    engine::Status written = StoreStatement(app);
    if (written) written = UpdateFiles::WriteTextAtomically(marker, list);
    if (!written) engine::Log::Error(logPrefix + written.message());
    co_return written;
}

// One file download from the version folder of `_currentVersion`:
// 1. a `localUrl` outside the data folder is taken as relative to it;
// 2. a package (`isZip`) first fetches its description: a local copy with the described digest is
//    taken as it is (nothing is downloaded); otherwise the described size guides the progress;
// 3. the file streams into `localUrl`, or `localUrl` + "_" with `autoMoveFile`;
// 4. an error deletes the partial file and fails; a package that does not match its description
//    is deleted and fails too; with `autoMoveFile` the complete file then replaces `localUrl` in
//    one rename.
engine::Task<engine::Status> ContentClient::DownLoad(std::string fileUrl, std::string localUrl,
                                                     std::function<void(float)> loadProgress, bool isZip,
                                                     bool autoMoveFile) {
    engine::Log::Info("Download..." + fileUrl + "   " + localUrl);
    const std::string dataPath = DataPath();
    if (localUrl.find(dataPath) == std::string::npos) localUrl = dataPath + "/" + localUrl;

    std::string url = _currUrls.url + EncodeURL(GetResRootPath(_currentVersion) + fileUrl);
    int64_t expectedSize = 0;
    std::optional<PackageDescription> description;
    // With a statement in force, the file must be one it names; it is cut off at its signed size
    // and checked against its signed digest before it is used.
    std::optional<SignedItem> signedItem;
    if (_statement) {
        HUBKIT_CO_TRY_ASSIGN(auto item, SignedItemFor(fileUrl, isZip));
        signedItem = item;
    }
    if (isZip) {
        auto described = co_await CheckZipFileMeta(url);
        // Without a description that reads, neither a local copy nor a download can be checked.
        if (!described) co_return described.error();
        description = *described;
        if (UpdateFiles::IsFile(localUrl)) {
            if (FileDigest local = Md5OfFile(localUrl);
                local && *local == description->md5 && (!signedItem || CheckSignedFile(localUrl, *signedItem))) {
                engine::Log::Info("Download...和本地相同:" + localUrl);
                co_return engine::Status::Ok();
            }
        }
        expectedSize = description->size;
    }

    if (!_currUrls.suffix.empty()) url += "?" + _currUrls.suffix;
    engine::Log::Info("Download..." + url);
    if (auto folder = UpdateFiles::CreateParentFolder(localUrl); !folder) {
        engine::Log::Error("Download... " + folder.message());
        co_return folder;
    }
    const std::string target = autoMoveFile ? localUrl + "_" : localUrl;
    auto unpacking = [target, localUrl] { return IsBeingUnpacked(target) || IsBeingUnpacked(localUrl); };
    if (unpacking()) co_await engine::WaitWhile(unpacking);

    // The digests the checks below compare are taken as the bytes go to disk.
    const DownloadDigests digests = signedItem    ? DownloadDigests::Md5AndSha256
                                    : description ? DownloadDigests::Md5
                                                  : DownloadDigests::None;
    auto request = std::make_shared<SingleStreamingWebRequest>(url, target, signedItem ? signedItem->size : expectedSize,
                                                               signedItem ? signedItem->size : -1, digests);
    request->OnProgress = std::move(loadProgress);
    _customReq = request;
    co_await engine::KeepWaiting(request);
    request->Dispose();
    ForgetReleased();

    // A partial or rejected file that cannot be deleted does no harm: the next download into it
    // starts it empty, and nothing takes it for complete without checking its digest.
    if (request->IsError()) {
        (void)UpdateFiles::RemoveFile(target);
        co_return engine::Fail("the download of " + url + " failed", engine::ErrorKind::Network);
    }
    if (description) {
        auto size = UpdateFiles::Size(target);
        const std::optional<KnownDigest> known = KnownDigests::Find(target);
        std::string md5 = known ? known->md5 : Md5OfFile(target).value_or(std::string());
        if (!size || *size != description->size || md5 != description->md5) {
            engine::Log::Error("Download... the package does not match its description, deleted:" + target + " (md5 " +
                               md5 + ", " + std::to_string(size.value_or(-1)) + " bytes; described " +
                               description->md5 + ", " + std::to_string(description->size) + " bytes)");
            (void)UpdateFiles::RemoveFile(target);
            co_return engine::Fail(target + " does not match its description", engine::ErrorKind::Invalid);
        }
    }
    if (signedItem) {
        if (engine::Status matches = CheckSignedFile(target, *signedItem); !matches) {
            engine::Log::Error("trust: refused " + matches.message() + "; deleted");
            (void)UpdateFiles::RemoveFile(target);
            co_return matches.error();
        }
    }
    if (autoMoveFile && UpdateFiles::Exists(target)) {
        if (auto replaced = UpdateFiles::Replace(target, localUrl); !replaced) {
            engine::Log::Error("Download... " + replaced.message());
            (void)UpdateFiles::RemoveFile(target);
            co_return replaced;
        }
        KnownDigests::Moved(target, localUrl);
    }
    co_return engine::Status::Ok();
}

} // namespace hub
