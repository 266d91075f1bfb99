#pragma once

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "support/LogCapture.h"
#include "support/LoopbackSocket.h"
#include "support/TestFiles.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nettest {

namespace fs = std::filesystem;

using hubtest::ClosedPort;

inline std::string BodyOf(const std::string& name) { return "body of " + name; }

using hubtest::ReadFile;

// A loopback file server for download tests, with a temporary folder and the engine on the
// virtual clock:
//   /files/NAME   answers BodyOf(NAME); a held NAME answers once released; a connection is
//                 kept open for five requests
//   /missing      answers 404 with an error page
//   /stall        announces 1000 bytes, sends 10 and then nothing until the test ends
// Log lines are kept in `logs`.
class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        hub::OperatorSettings::Reset();
        std::random_device random;
        dir = fs::temp_directory_path() / ("hubkit-queue-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir);

        auto& http = server_.http();
        // Enough threads that every held request is being answered, not waiting for a thread.
        http.new_task_queue = [] { return new httplib::ThreadPool(48); };
        http.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string name = req.matches[1];
            Hold(name);
            {
                std::lock_guard lock(mutex_);
                served_.push_back(name);
                clientPorts_.insert(req.remote_port);
            }
            res.set_content(BodyOf(name), "application/octet-stream");
        });
        http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not found</html>", "text/html");
        });
        http.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("0123456789", 10);
                Hold("/stall");
                return false;
            });
        });
        server_.Start();
    }

    void TearDown() override {
        ReleaseAll();
        engine::Engine::Reset(engine::ClockKind::Virtual);
        server_.Stop();
        hub::OperatorSettings::Reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::string FileUrl(const std::string& name) const { return server_.Url("/files/" + name); }

    // Holds the answers for `name` until Release(name).
    void HoldFile(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_.insert(name);
    }
    void Release(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(name);
        }
        changed_.notify_all();
    }
    void ReleaseAll() {
        {
            std::lock_guard lock(mutex_);
            releaseAll_ = true;
        }
        changed_.notify_all();
    }
    // Files answered so far, in order.
    std::vector<std::string> served() {
        std::lock_guard lock(mutex_);
        return served_;
    }

    // How many connections the files were answered on (the client's ports seen).
    size_t connectionsUsed() {
        std::lock_guard lock(mutex_);
        return clientPorts_.size();
    }

    bool Logged(const std::string& line) const {
        for (auto& l : log_.Texts())
            if (l == line) return true;
        return false;
    }

    static bool RunUntil(const std::function<bool()>& done, uint64_t frames = 3000) {
        return engine::Engine::Instance().RunUntil(done, frames);
    }
    static void Step() { engine::Engine::Instance().Step(); }

    // Before the fixture's other state, so it is gone last: workers log until the engine stops.
    hubtest::LogCapture log_;
    fs::path dir;

private:
    void Hold(const std::string& name) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return releaseAll_ || !held_.count(name); });
    }

    webtest::LoopbackServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_{"/stall"};
    bool releaseAll_ = false;
    std::vector<std::string> served_;
    std::set<int> clientPorts_;
};

} // namespace nettest
