/*
 * Runs a loopback content server from an in-memory file map and gives each updater test a fresh
 * folder, configuration and engine world. A test publishes files, calls Record to turn the
 * updater's callbacks into strings in calls, then steps the engine with RunUntil. Progress,
 * Reports and Finished read those strings back by prefix, so their formats must stay in step with
 * Record. The server's handler and the test share files, hook and request log under one mutex.
 */
#include "update/UpdaterTestSupport.h"

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "hub/core/Loom.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/FileDigests.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"

#include <chrono>
#include <thread>
#include <fstream>
#include <random>
#include <sstream>

namespace updatetest {
std::string Md5(const std::string& bytes) { return hub::Md5OfText(bytes); }

std::string Read(const fs::path& path) { return hubtest::ReadFile(path); }

void Write(const fs::path& path, const std::string& bytes) { hubtest::WriteFile(path, bytes); }

ContentServer::ContentServer() {
    // The file key is the path without its leading slash or query, while the log keeps the whole
    // target, so tests can check queries too.
    server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::string path = request.path.substr(1);
        // The hook is copied under the lock and called outside it, so it can itself call Put or
        // SetHook, and a slow hook doesn't block other requests.
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.target);
            hook = hook_;
        }
        // A status from the hook ends the request with no body; an empty optional goes on to the
        // file lookup. That comes after the hook, so a file the hook puts is served in this same
        // response.
        if (hook)
            if (auto status = hook(path)) {
                response.status = *status;
                return;
            }
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(it->second, "application/octet-stream");
    });
    server_.Start();
}

ContentServer::~ContentServer() { server_.Stop(); }

void ContentServer::Put(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    files_[path] = body;
}

void ContentServer::Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

void ContentServer::SetHook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::string> ContentServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ContentServer::Count(const std::string& path) {
    std::lock_guard lock(mutex_);
    int count = 0;
    // Cuts off the query before comparing: "/a.txt?v=1" counts for "a.txt". Without a '?', find
    // gives npos and the whole target is compared.
    for (const auto& target : requests_)
        if (target.substr(0, target.find('?')) == "/" + path) ++count;
    return count;
}

void ContentServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Publishes each file, a list of "path|md5" lines and, with package set, a zip with its "md5|size"
// text. The folder is put in front as it stands, so it needs its own trailing slash. Without
// package, a zip published earlier stays in place.
void ContentServer::PublishApp(const std::string& folder, const std::string& app,
                               const std::vector<std::pair<std::string, std::string>>& files, bool package) {
    std::string list;
    for (const auto& [path, body] : files) {
        Put(folder + path, body);
        list += path + "|" + Md5(body) + "\n";
    }
    Put(folder + app + ".txt", list);
    if (package) {
        std::string zip = ZipOf(files);
        Put(folder + app + ".zip", zip);
        Put(folder + app + ".zip.txt", Md5(zip) + "|" + std::to_string(zip.size()));
    }
}

void UpdaterTest::SetUp() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hubkit-updater-" + std::to_string(random()));
    fs::create_directories(data());
    fs::create_directories(builtIn());

    hubtest::ResetWorld(data(), builtIn());
    hub::RemoteConfigValues::Reset();
    hub::OperatorSettings::Reset();
    hub::OperatorSettings::Get().contentServers = {primary.base(), secondary.base()};

    hub::AppConst::SetConfig(R"({"DebugMode": false, "wrapVersion": 21})");
}

void UpdaterTest::TearDown() {
    // Workers must end first, since they could still be using the world and the folder torn down
    // below.
    WaitForWorkers();
    hubtest::ClearWorld();
    hub::AppConst::SetConfig("{}");
    hub::RemoteConfigValues::Reset();
    hub::OperatorSettings::Reset();
    engine::Application::Reset();
    // With an error code, a failed removal doesn't throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void UpdaterTest::Config(const std::string& json) { hub::AppConst::SetConfig(json); }

void UpdaterTest::UseServers(const std::vector<std::string>& urls) { hub::OperatorSettings::Get().contentServers = urls; }

// Returns false only when both limits have passed: with seconds at 5, a virtual clock may reach 5
// at once, yet stepping goes on for 20 real seconds. A condition that already holds returns true
// without a step.
bool UpdaterTest::RunUntil(const std::function<bool()>& done, double seconds) {
    // Unpacking runs on workers, which a virtual clock does not wait for: the game-time limit
    // only counts once the real-time grace is over too.
    double end = engine::Time::time() + seconds;
    auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (engine::Time::time() > end && std::chrono::steady_clock::now() > realEnd) return false;
        engine::Engine::Instance().Step();
    }
    return true;
}

void UpdaterTest::WaitForWorkers() {
    while (hub::Loom::numThreads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void UpdaterTest::RunFor(double seconds) { engine::Engine::Instance().RunFor(seconds); }

// The callbacks hold this fixture's pointer, so they must not fire after it is gone.
void UpdaterTest::Record() {
    auto* updater = hub::AppUpdateAndDownloader::Instance();
    updater->OnProgress = [this](float p) {
        std::ostringstream text;
        text << "progress:" << p;
        calls.push_back(text.str());
    };
    updater->OnComplete = [this](const std::string& name) { calls.push_back("complete:" + name); };
    updater->OnFail = [this](const std::string& name) { calls.push_back("fail:" + name); };
    updater->OnNoUpdate = [this] { calls.push_back("noupdate"); };
}

bool UpdaterTest::Finished() const {
    for (const auto& call : calls)
        if (call.rfind("complete:", 0) == 0 || call.rfind("fail:", 0) == 0 || call == "noupdate") return true;
    return false;
}

std::vector<float> UpdaterTest::Progress() const {
    std::vector<float> values;
    // The 9 is the length of "progress:". Values went through a stream's default six significant
    // digits, so compare them with a tolerance.
    for (const auto& call : calls)
        if (call.rfind("progress:", 0) == 0) values.push_back(std::stof(call.substr(9)));
    return values;
}

std::vector<std::string> UpdaterTest::Reports() const {
    std::vector<std::string> reports;
    for (const auto& call : calls)
        if (call.rfind("progress:", 0) != 0) reports.push_back(call);
    return reports;
}

std::vector<SentEvent> UpdaterTest::Events() const { return hubtest::RecordedEvents(data()); }

std::vector<std::string> UpdaterTest::EventNames() const {
    std::vector<std::string> names;
    for (const auto& event : Events()) names.push_back(event.name);
    return names;
}

// Returns a copy of the first match; later events of the same name are not seen.
std::optional<SentEvent> UpdaterTest::FindEvent(const std::string& name) const {
    for (auto& event : Events())
        if (event.name == name) return event;
    return std::nullopt;
}

// Matches a whole logged text, unlike LoggedContaining, which takes a part.
bool UpdaterTest::Logged(const std::string& line) const {
    const std::vector<std::string> logs = log_.Texts();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

bool UpdaterTest::LoggedContaining(const std::string& part) const { return log_.Contains(part); }

} // namespace updatetest
