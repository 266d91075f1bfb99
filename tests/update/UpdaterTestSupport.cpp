#include "update/UpdaterTestSupport.h"

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/platform/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "hub/core/Loom.h"
#include "hub/core/OperatorSettings.h"
#include "hub/core/SQLite.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "hub/update/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/FileDigests.h"
#include "services/analytics/FirebaseAnalytics.h"

#include <array>
#include <chrono>
#include <thread>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace updatetest {
namespace {

uint32_t Crc32(const std::string& data) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

constexpr int64_t kStartMs = 1'700'000'000'000;

} // namespace

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out, central;
    for (const auto& [name, data] : entries) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = Crc32(data);
        auto size = static_cast<uint32_t>(data.size());
        Put32(out, 0x04034b50);
        Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x21);
        Put32(out, crc), Put32(out, size), Put32(out, size);
        Put16(out, static_cast<uint32_t>(name.size())), Put16(out, 0);
        out += name;
        out += data;
        Put32(central, 0x02014b50);
        Put16(central, (3 << 8) | 20), Put16(central, 20), Put16(central, 0), Put16(central, 0);
        Put16(central, 0), Put16(central, 0x21);
        Put32(central, crc), Put32(central, size), Put32(central, size);
        Put16(central, static_cast<uint32_t>(name.size())), Put16(central, 0), Put16(central, 0), Put16(central, 0),
            Put16(central, 0);
        Put32(central, (0100644u) << 16);
        Put32(central, offset);
        central += name;
    }
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0), Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size())), Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size())), Put32(out, centralOffset), Put16(out, 0);
    return out;
}

std::string Md5(const std::string& bytes) { return hub::Md5OfText(bytes); }

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

ContentServer::ContentServer() {
    server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::string path = request.path.substr(1);
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.target);
            hook = hook_;
        }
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
    for (const auto& target : requests_)
        if (target.substr(0, target.find('?')) == "/" + path) ++count;
    return count;
}

void ContentServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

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

std::string SentEvent::Param(const std::string& key) const {
    for (const auto& [name, value] : params)
        if (name == key) return value;
    return "<none>";
}

void UpdaterTest::SetUp() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hubkit-updater-" + std::to_string(random()));
    fs::create_directories(data());
    fs::create_directories(builtIn());

    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Application::Reset();
    engine::Application::SetPersistentDataPath(data().string());
    engine::Application::SetStreamingAssetsPath(builtIn().string());
    engine::WallClock::SetSource([] { return kStartMs + static_cast<int64_t>(engine::Time::unscaledTime() * 1000.0); });
    engine::StoredSettings::Reload();
    hub::SQLite::ResetForTests();
    hub::AnalyticsManager::ResetForTests();
    services::FirebaseAnalytics::ResetForTests();
    hub::AnalyticsManager::firebaseInitialized = true;
    hub::RemoteConfigValues::Reset();
    hub::OperatorSettings::Reset();
    hub::OperatorSettings::Get().contentServers = {primary.base(), secondary.base()};

    engine::Log::SetStderrEnabled(false);
    hub::AppConst::SetConfig(R"({"DebugMode": false, "wrapVersion": 21})");
    listener_ = engine::Log::AddListener([this](const std::string& line, const std::string&, engine::LogType) {
        std::lock_guard lock(logMutex_);
        logs.push_back(line);
    });
}

void UpdaterTest::TearDown() {
    WaitForWorkers();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Log::RemoveListener(listener_);
    hub::AppConst::SetConfig("{}");
    engine::Log::SetStderrEnabled(true);
    engine::WallClock::Reset();
    hub::SQLite::ResetForTests();
    hub::AnalyticsManager::ResetForTests();
    hub::RemoteConfigValues::Reset();
    hub::OperatorSettings::Reset();
    engine::Application::Reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void UpdaterTest::Config(const std::string& json) { hub::AppConst::SetConfig(json); }

void UpdaterTest::UseServers(const std::vector<std::string>& urls) { hub::OperatorSettings::Get().contentServers = urls; }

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

std::vector<SentEvent> UpdaterTest::Events() const {
    std::vector<SentEvent> events;
    std::ifstream in(data() / "analytics" / "events.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        auto json = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!json.is_object() || !json.contains("name")) continue;
        SentEvent event{json["name"].get<std::string>(), {}};
        if (json.contains("params"))
            for (auto& [key, value] : json["params"].items()) event.params.emplace_back(key, value.get<std::string>());
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<std::string> UpdaterTest::EventNames() const {
    std::vector<std::string> names;
    for (const auto& event : Events()) names.push_back(event.name);
    return names;
}

std::optional<SentEvent> UpdaterTest::FindEvent(const std::string& name) const {
    for (auto& event : Events())
        if (event.name == name) return event;
    return std::nullopt;
}

bool UpdaterTest::Logged(const std::string& line) const {
    std::lock_guard lock(const_cast<std::mutex&>(logMutex_));
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

bool UpdaterTest::LoggedContaining(const std::string& part) const {
    std::lock_guard lock(const_cast<std::mutex&>(logMutex_));
    for (const auto& line : logs)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

} // namespace updatetest
