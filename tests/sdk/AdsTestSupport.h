#pragma once

#include "engine/assets/ImageCodec.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/SDKManager.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace adstest {

// A content server on 127.0.0.1 whose files a test sets and changes while it runs. A GET answers
// the file at its path with its status (200 unless told otherwise), 404 for a path it does not
// hold; every GET is recorded in order.
class AdsServer {
public:
    AdsServer() {
        server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.path);
            auto it = files_.find(request.path);
            if (it == files_.end()) {
                response.status = 404;
                return;
            }
            response.status = it->second.status;
            if (!it->second.location.empty()) {
                response.set_redirect(it->second.location);
                return;
            }
            if (!it->second.cut) {
                response.set_content(it->second.body, "application/octet-stream");
                return;
            }
            // Announces twice the body, sends the body, then drops the connection.
            const std::string body = it->second.body;
            response.set_content_provider(body.size() * 2, "application/octet-stream",
                                          [body](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset >= body.size()) return false;
                                              sink.write(body.data() + offset, body.size() - offset);
                                              return true;
                                          });
        });
        server_.Start();
    }

    void Put(const std::string& path, const std::string& body, int status = 200) {
        std::lock_guard lock(mutex_);
        files_[path] = {status, body, false, ""};
    }
    // A file whose transfer is cut off after `body`.
    void PutCut(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        files_[path] = {200, body, true, ""};
    }
    // A path answered with a redirect (302) to `location`.
    void PutRedirect(const std::string& path, const std::string& location) {
        std::lock_guard lock(mutex_);
        files_[path] = {302, "", false, location};
    }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t Count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), path));
    }
    // The requests for paths under `prefix`, in order.
    std::vector<std::string> RequestsUnder(const std::string& prefix) const {
        std::vector<std::string> under;
        for (const auto& path : Requests())
            if (path.rfind(prefix, 0) == 0) under.push_back(path);
        return under;
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }

private:
    struct File {
        int status = 200;
        std::string body;
        bool cut = false;
        std::string location;
    };
    webtest::LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::vector<std::string> requests_;
};

// Pieces of an ads configuration.
inline nlohmann::json Remote(const std::string& rewarded, const std::string& interstitial) {
    return {{"ADMOB_APP_ID", "ca-app-pub-1~2"},
            {"PHONE_REWARDED_IDS", rewarded},
            {"PAD_REWARDED_IDS", rewarded},
            {"PHONE_INTERSTITIAL_CROSS_IDS", interstitial},
            {"PAD_INTERSTITIAL_CROSS_IDS", interstitial},
            {"BANNER_TIMER", 10},
            {"INTERSTITIAL_REWARDED_TIMER", 5}};
}
inline nlohmann::json App(const std::string& store, const std::string& iconName, const std::string& iconUrl) {
    return {{"app_type", "game"}, {"store_id", store},    {"pt", "1"},          {"bundle_app_install_num", "0"},
            {"icon_name", iconName}, {"deeplink", store + "://"}, {"icon", iconUrl}};
}
inline nlohmann::json House(const std::string& store, const std::string& videoUrl, const std::string& imageUrl,
                            int rank = 1, int frequency = 3) {
    return {{"video_click_url", "market://details?id=" + store},
            {"image_click_url", "market://details?id=" + store},
            {"store_id", store},
            {"format", "video"},
            {"rank", rank},
            {"frequency", frequency},
            {"image_download_url", imageUrl},
            {"type", "interstitial"},
            {"deeplink", store + "://"},
            {"video_download_url", videoUrl},
            {"pre_order", "1"},
            {"app_name", store}};
}
inline nlohmann::json Config(const nlohmann::json& remote, const std::vector<nlohmann::json>& apps,
                             const std::vector<nlohmann::json>& phone, const std::vector<nlohmann::json>& tablet = {}) {
    return {{"remote_config", remote},
            {"more_games", {{"apps", apps}}},
            {"vitial_phone", {{"apps", phone}}},
            {"vitial_tablet", {{"apps", tablet}}}};
}

// A small image file's bytes.
inline std::string PngBytes(int width = 2, int height = 2) {
    const auto png = engine::ImageCodec::EncodeToPNG(*engine::ImageCodec::Blank(width, height));
    return std::string(png.begin(), png.end());
}

// A test world for the ads manager: the virtual clock, a data folder of its own, the loopback
// content server as the first content server and the ads configuration under its "ads/", and
// the log lines with the game time they were written at.
class AdsWorld : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        listener_ = engine::Log::AddListener([this](const std::string& line, const std::string&, engine::LogType) {
            lines_.push_back({engine::Time::time(), line});
        });
    }
    void TearDown() override {
        engine::Log::RemoveListener(listener_);
        hubtest::ClearWorld();
        hub::OperatorSettings::Reset();
        engine::Application::Reset();
    }

    // A fresh start of the app over the same data folder (the first start too): the settings
    // below, the app's identity, and no ads manager yet.
    void Reset() {
        hubtest::ResetWorld(data(), temp_.path() / "builtin");
        hub::OperatorSettings::Reset();
        auto& settings = hub::OperatorSettings::Get();
        settings.contentServers = {server_.Url("/")};
        settings.adsConfigUrl = "ads/";
        settings.adsAppId = "ca-app-pub-default";
        settings.adsRewardedIds = {"APPLOVIN-00000000000000a1", "APPLOVIN-00000000000000a2"};
        settings.adsInterstitialIds = {"APPLOVIN-00000000000000b1", "APPLOVIN-00000000000000b2"};
        // The remote configuration's fetch of the same start goes to a file that is not there.
        settings.remoteConfigUrl = (temp_.path() / "no_remote_config.json").string();
        engine::Application::SetIdentifier("com.example.kids");
        engine::Application::SetVersion("1.2");
        lines_.clear();
    }

    std::filesystem::path data() const { return temp_.path() / "data"; }
    std::filesystem::path sdkDir() const { return data() / "sdk"; }
    std::filesystem::path cached() const { return sdkDir() / "sdkconfig.json"; }
    // Where this app's configuration is on the server.
    static constexpr const char* kConfigPath = "/ads/com.example.kids/1.2.json";

    static void RunFor(double seconds) { engine::Engine::Instance().RunFor(seconds); }

    bool Logged(const std::string& line) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.second == line; });
    }
    // The game times of the lines that start with `prefix`.
    std::vector<double> TimesOf(const std::string& prefix) const {
        std::vector<double> times;
        for (const auto& [time, line] : lines_)
            if (line.rfind(prefix, 0) == 0) times.push_back(time);
        return times;
    }
    size_t CountLogged(const std::string& prefix) const { return TimesOf(prefix).size(); }
    std::vector<hubtest::SentEvent> Events(const std::string& name) const {
        std::vector<hubtest::SentEvent> named;
        for (auto& event : hubtest::RecordedEvents(data()))
            if (event.name == name) named.push_back(event);
        return named;
    }

    hubtest::TempDir temp_{"hubkit-ads"};
    AdsServer server_;
    int listener_ = 0;
    std::vector<std::pair<double, std::string>> lines_;
};

} // namespace adstest
